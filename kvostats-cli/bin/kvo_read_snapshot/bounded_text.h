// Text made in pieces up to a bound: a writer that stops at once when the
// text would pass the bound, so an output whose text is far larger than its
// document (a deep nesting written pretty) is never held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kvostats-core/base/piece_writer.h"

namespace kvostats {

/// The text `write` produces into the piece writer it is given, or nothing
/// when it passes `limit` bytes (`write` then sees the writer fail and stops).
std::optional<std::string> bounded_text(const std::function<bool(PieceWriter&)>& write,
                                        std::size_t limit = SIZE_MAX);

}  // namespace kvostats

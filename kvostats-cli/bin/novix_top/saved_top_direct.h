// The fast way through the saved document: its text decoded straight from the
// JSON parser's events into the records, with no general tree in between. It
// accepts exactly the documents the strict decoder accepts and gives the same
// records; it only says whether it could, and leaves naming a problem, with
// its line and column, to the strict decoder.
#pragma once

#include <optional>
#include <string_view>

#include "kvostats-cli/bin/novix_top/saved_top.h"

namespace kvostats {

/// The document in `text`, or nothing when it is malformed in any way.
std::optional<SavedTopData> decode_saved_top_direct(std::string_view text);

}  // namespace kvostats

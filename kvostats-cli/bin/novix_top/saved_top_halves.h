// A large saved document decoded on two threads at once: the second starts at
// a boundary between two users near the middle, behind a stand-in for the
// document's opening ({"users":[), while the first reads up to that boundary.
// The first then ends its part as if the users' list closed there; only when
// that list really was the users' does the join count, so a boundary guessed
// wrong (inside a string, between two domains, among the resellers) costs
// time and never changes the result: the records, their order and what is
// refused are those of reading the document in one piece.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>

#include "kvostats-cli/bin/novix_top/saved_top.h"

namespace kvostats {

/// Reads the document's bytes from `offset` into `into`: how many were
/// read, 0 at its end; nothing when reading fails. Called from two threads
/// at once.
using ReadAt = std::function<std::optional<std::size_t>(std::size_t offset, std::span<char> into)>;

/// The document of `size` bytes, the second thread looking for its boundary
/// from `middle` on; nothing when it is malformed in any way or a read
/// fails. Without `keep_domains` the domains are checked but not kept.
std::optional<SavedTopData> read_saved_top_in_halves(const ReadAt& read_at, std::size_t size, std::size_t middle,
                                                     bool keep_domains);

/// The document read in one piece after another on this thread alone.
std::optional<SavedTopData> read_saved_top_in_one(const ReadAt& read_at, std::size_t size, bool keep_domains);

}  // namespace kvostats

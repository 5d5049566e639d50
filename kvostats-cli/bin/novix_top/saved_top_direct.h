// The fast way through the saved document: its text decoded straight from the
// JSON parser's events into the records, with no general tree in between. It
// accepts exactly the documents the strict decoder accepts and gives the same
// records; it only says whether it could, and leaves naming a problem, with
// its line and column, to the strict decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvostats-cli/bin/novix_top/saved_top.h"

namespace kvostats {

/// The document's top-level members, as a reader that takes it in two parts
/// needs them to join the parts.
struct SavedTopRoot {
  std::uint32_t members = 0;         ///< "timestamp", "users", "resellers": bits 0, 1, 2
  std::vector<std::string> unknown;  ///< the other names, sorted
  bool users_closed_last = false;    ///< the users' list closed just before the document
};
inline constexpr std::uint32_t ROOT_TIMESTAMP = 1u << 0;
inline constexpr std::uint32_t ROOT_USERS = 1u << 1;
inline constexpr std::uint32_t ROOT_RESELLERS = 1u << 2;

/// Reads one document fed in pieces as they are read, so that no copy of
/// the whole text is needed.
class SavedTopDirectReader {
 public:
  /// `size_hint`: about how many bytes the document has. Without
  /// `keep_domains`, every domain is checked as strictly but none is kept.
  explicit SavedTopDirectReader(std::size_t size_hint, bool keep_domains = true);
  ~SavedTopDirectReader();
  SavedTopDirectReader(const SavedTopDirectReader&) = delete;
  SavedTopDirectReader& operator=(const SavedTopDirectReader&) = delete;

  /// Feeds the next piece of the text; false once it is known to be malformed.
  bool feed(std::string_view piece);
  /// Ends the text: the document, or nothing when it is malformed in any way.
  std::optional<SavedTopData> finish();
  /// The top-level members, once the document has ended.
  const SavedTopRoot& root() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The document in `text`, or nothing when it is malformed in any way.
std::optional<SavedTopData> decode_saved_top_direct(std::string_view text, bool keep_domains = true);

}  // namespace kvostats

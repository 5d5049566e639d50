// The fast way through the saved document: its text decoded straight from the
// JSON parser's events into the records, with no general tree in between. It
// accepts exactly the documents the strict decoder accepts and gives the same
// records; it only says whether it could, and leaves naming a problem, with
// its line and column, to the strict decoder.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "kvostats-cli/bin/novix_top/saved_top.h"

namespace kvostats {

/// Reads one document fed in pieces as they are read, so that no copy of
/// the whole text is needed.
class SavedTopDirectReader {
 public:
  /// `size_hint`: about how many bytes the document has.
  explicit SavedTopDirectReader(std::size_t size_hint);
  ~SavedTopDirectReader();
  SavedTopDirectReader(const SavedTopDirectReader&) = delete;
  SavedTopDirectReader& operator=(const SavedTopDirectReader&) = delete;

  /// Feeds the next piece of the text; false once it is known to be malformed.
  bool feed(std::string_view piece);
  /// Ends the text: the document, or nothing when it is malformed in any way.
  std::optional<SavedTopData> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The document in `text`, or nothing when it is malformed in any way.
std::optional<SavedTopData> decode_saved_top_direct(std::string_view text);

}  // namespace kvostats

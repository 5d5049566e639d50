/*
 * Loads and saves the cursor position. Loading reads the bytes through read_trusted_cursor and
 * turns a missing file into no position and unparsable text into an invalid-cursor error. Saving
 * replaces the file with the position's text, with mode CURSOR_FILE_MODE.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/cursor_file.h"

#include "kvostats-cli/bin/kvo_read_snapshot/cursor_guard.h"
#include "kvostats-core/base/atomic_file.h"
#include "kvostats-core/base/os_error.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {

Result<std::optional<SnapshotPosition>> load_cursor(const std::string& path) {
  auto text = read_trusted_cursor(path);
  if (!text) return std::unexpected(text.error());
  // No file there: a first run, not an error.
  if (!*text) return std::nullopt;
  auto position = SnapshotPosition::from_text(**text);
  if (!position) {
    return std::unexpected(Error("Invalid cursor file " + utf8_lossy(path)).caused_by(position.error()));
  }
  return std::optional<SnapshotPosition>(std::move(*position));
}

Result<void> save_cursor(const std::string& path, const SnapshotPosition& position) {
  if (auto replaced = replace_file(path, position.to_text(), CURSOR_FILE_MODE); !replaced) {
    return std::unexpected(Error("Failed to save cursor file " + utf8_lossy(path)).caused_by(os_error(replaced.error())));
  }
  return {};
}

}  // namespace kvostats

#include "kvostats-cli/bin/kvo_read_snapshot/cursor_file.h"

#include <cerrno>

#include "kvostats-core/base/atomic_file.h"
#include "kvostats-core/base/file_text.h"
#include "kvostats-core/base/os_error.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {

Result<std::optional<SnapshotPosition>> load_cursor(const std::string& path) {
  auto text = read_whole_file(path);
  if (!text) {
    if (text.error().code == ENOENT) return std::nullopt;
    return std::unexpected(Error("Failed to read cursor file " + utf8_lossy(path)).caused_by(os_error(text.error())));
  }
  auto position = SnapshotPosition::from_text(*text);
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

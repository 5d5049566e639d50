// The file in which a shipping run keeps its position between runs. A missing
// file means a first run; anything else that cannot be taken as a position
// (unreadable, corrupted, another version) is an error naming the file, never
// a silent start from scratch. Saving replaces the file as a whole, so a run
// killed at any moment leaves the old position or the new one.
#pragma once

#include <optional>
#include <string>

#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_position.h"
#include "kvostats-core/base/error.h"

namespace kvostats {

/// Mode of a cursor file, whatever the umask: it tells what was shipped.
inline constexpr mode_t CURSOR_FILE_MODE = 0600;

/// The position saved in `path`, or nothing when no file is there. The file is
/// read as read_trusted_cursor (cursor_guard.h) reads it, with its errors;
/// else "Invalid cursor file <path>" with what is wrong as cause.
Result<std::optional<SnapshotPosition>> load_cursor(const std::string& path);

/// Replaces `path` with `position` (a new file beside it, synced, renamed
/// over it). Error: "Failed to save cursor file <path>" with the OS error as cause.
Result<void> save_cursor(const std::string& path, const SnapshotPosition& position);

}  // namespace kvostats

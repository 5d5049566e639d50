// What makes a cursor file safe to act on: one run per cursor at a time, a
// file that only its owner (the caller or root) can have written, read only up
// to a size no honest position reaches, and a directory where the next
// position can be saved, known before anything is printed. A run that ships
// snapshots takes the lock first, checks that it can save, then reads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "kvostats-core/base/error.h"
#include "kvostats-core/base/unique_fd.h"

namespace kvostats {

/// Most bytes of a cursor file. A position holds the files printed within the
/// lateness window, each as ["<uid>","<time>.snapshot"], about 40 bytes. The
/// daemon names a file by its second, so one account directory gets at most
/// one file a second: a server where 230 files land every second for a whole
/// hour-long window (a thousand times a busy shared host, where a few hundred
/// accounts in an incident write a snapshot every few seconds), or 9 a second
/// for the widest window of a day, stays below this. A larger file was not written by this program and is refused unread.
inline constexpr std::size_t CURSOR_FILE_CAP = 33554432;  // 32 MiB

/// Suffix of the companion file that carries a cursor's lock. The cursor
/// itself is replaced by rename at every save, so a lock on its inode would
/// hold nothing; the companion is created once and never removed.
inline constexpr const char* CURSOR_LOCK_SUFFIX = ".lock";

/// The exclusive lock of one cursor, held until this object goes away (or the
/// process ends, killed or not: the kernel drops it with the descriptor).
class CursorLock {
 public:
  explicit CursorLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

/// Takes the lock of the cursor `path` on "<path>.lock" (created with mode
/// 0600 if missing, never through a symbolic link), without waiting: a timer
/// whose run outlives its period must not queue runs behind it, and the next
/// run goes on from the saved position anyway. Errors: "Failed to lock cursor
/// file <path>" with the cause: the OS error, "another run is using it
/// (<path>.lock is locked)", or the lock file's ownership fault as for
/// read_trusted_cursor.
Result<CursorLock> lock_cursor(const std::string& path);

/// The bytes of the cursor `path`, or nothing when no file is there. The file
/// is opened without following a symbolic link and must be a regular file
/// owned by the caller or root and writable by nobody else; it is read only
/// up to CURSOR_FILE_CAP. Errors: "Failed to read cursor file <path>" with
/// the OS error as cause; "Untrusted cursor file <path>" with "owned by uid U
/// (only uid C or root may own it)" or "writable by others than its owner
/// (mode 0MMM)"; "Invalid cursor file <path>" with "larger than N bytes".
Result<std::optional<std::string>> read_trusted_cursor(const std::string& path);

/// Whether a new position can be saved at `path`: a file can be made in its
/// directory (made unnamed, or named and removed at once, leaving nothing).
/// Called before anything is printed, so that a run that could not save does
/// not hand the sink everything again at every run. Error: "Failed to save
/// cursor file <path>" with the OS error as cause.
Result<void> check_cursor_saveable(const std::string& path);

}  // namespace kvostats

#include "kvostats-cli/bin/kvo_read_snapshot/cursor_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "kvostats-core/base/fd_io.h"
#include "kvostats-core/base/os_error.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {

namespace {

// Regular files only; opening never blocks (a FIFO put in the file's place)
// and never follows a symbolic link planted as the last component.
constexpr int OPEN_FLAGS = O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;

// The permission bits as an octal number such as "0644".
std::string mode_text(mode_t mode) {
  std::string text = "0";
  for (const int shift : {6, 3, 0}) text += static_cast<char>('0' + ((mode >> shift) & 7));
  return text;
}

// Why a file with this status cannot be trusted as a cursor or its lock; a
// file another user could have written could hold any position.
std::optional<std::string> distrust(const struct stat& st) {
  const uid_t caller = ::geteuid();
  if (st.st_uid != caller && st.st_uid != 0) {
    return "owned by uid " + std::to_string(st.st_uid) + " (only uid " + std::to_string(caller) +
           " or root may own it)";
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "writable by others than its owner (mode " + mode_text(st.st_mode) + ")";
  }
  return std::nullopt;
}

// The directory part of `path` ("." for a bare name).
std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a file in `dir` and leaves none behind: unnamed where the file
// system can, else under a fresh name removed at once.
OsResult<void> try_new_file(const std::string& dir) {
  UniqueFd unnamed(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (unnamed) return {};
  if (errno != EOPNOTSUPP && errno != EISDIR) return last_os_error();
  std::string name = dir + "/.kvo-cursor-check.XXXXXX";
  UniqueFd named(::mkostemp(name.data(), O_CLOEXEC));
  if (!named) return last_os_error();
  ::unlink(name.c_str());
  return {};
}

Error read_error(const std::string& path) { return Error("Failed to read cursor file " + utf8_lossy(path)); }

}  // namespace

Result<CursorLock> lock_cursor(const std::string& path) {
  const std::string lock_path = path + CURSOR_LOCK_SUFFIX;
  const auto failure = [&path] { return Error("Failed to lock cursor file " + utf8_lossy(path)); };
  UniqueFd fd(::open(lock_path.c_str(), O_RDONLY | O_CREAT | OPEN_FLAGS, 0600));
  if (!fd) return std::unexpected(failure().caused_by(os_error(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(failure().caused_by(os_error(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(failure().caused_by(os_error(EINVAL)));
  if (const auto why = distrust(st)) {
    return std::unexpected(failure().caused_by(utf8_lossy(lock_path) + " is " + *why));
  }
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      return std::unexpected(failure().caused_by("another run is using it (" + utf8_lossy(lock_path) + " is locked)"));
    }
    return std::unexpected(failure().caused_by(os_error(errno)));
  }
  return CursorLock(std::move(fd));
}

Result<std::optional<std::string>> read_trusted_cursor(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | OPEN_FLAGS));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(read_error(path).caused_by(os_error(errno)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(read_error(path).caused_by(os_error(errno)));
  if (S_ISDIR(st.st_mode)) return std::unexpected(read_error(path).caused_by(os_error(EISDIR)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(read_error(path).caused_by(os_error(EINVAL)));
  if (const auto why = distrust(st)) {
    return std::unexpected(Error("Untrusted cursor file " + utf8_lossy(path)).caused_by(*why));
  }
  const auto too_large = [&path] {
    return Error("Invalid cursor file " + utf8_lossy(path))
        .caused_by("larger than " + std::to_string(CURSOR_FILE_CAP) + " bytes");
  };
  if (static_cast<std::size_t>(st.st_size) > CURSOR_FILE_CAP) return std::unexpected(too_large());
  // The size seen is a hint only: reading stops once past the cap, so a file
  // that grows meanwhile costs no more memory than an honest one.
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size) + 1);
  char buf[65536];
  for (;;) {
    const auto n = read_some(fd.get(), buf, sizeof buf);
    if (!n) return std::unexpected(read_error(path).caused_by(os_error(n.error())));
    if (*n == 0) break;
    if (*n > CURSOR_FILE_CAP - text.size()) return std::unexpected(too_large());
    text.append(buf, *n);
  }
  return std::optional<std::string>(std::move(text));
}

Result<void> check_cursor_saveable(const std::string& path) {
  if (auto made = try_new_file(directory_of(path)); !made) {
    return std::unexpected(Error("Failed to save cursor file " + utf8_lossy(path)).caused_by(os_error(made.error())));
  }
  return {};
}

}  // namespace kvostats

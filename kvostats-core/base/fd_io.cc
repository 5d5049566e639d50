/*
 * Wraps read, pread and write in loops that retry a call interrupted by a signal and return any
 * other failure as the OS error; write_all also carries on after short writes.
 */
#include "kvostats-core/base/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace kvostats {

OsResult<std::size_t> read_some(int fd, char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_os_error();
  }
}

OsResult<std::size_t> read_some_at(int fd, char* data, std::size_t size, std::size_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_os_error();
  }
}

OsResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    // Drops the bytes already written, so a short write loops on the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace kvostats

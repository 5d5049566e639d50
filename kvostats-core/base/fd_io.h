// Reading and writing one file descriptor with the bare system calls, so that
// nothing waits in a library buffer: an interrupted call is retried, a short
// write is continued, and any other failure comes back as its OS error.
#pragma once

#include <cstddef>
#include <string_view>

#include "kvostats-core/base/os_error.h"

namespace kvostats {

/// Up to `size` bytes into `data`; 0 at end of file.
OsResult<std::size_t> read_some(int fd, char* data, std::size_t size);

/// Up to `size` bytes from `offset` into `data`, leaving the file position
/// alone, so that two threads can read one descriptor; 0 at end of file.
OsResult<std::size_t> read_some_at(int fd, char* data, std::size_t size, std::size_t offset);

/// Writes all of `bytes`. After a failure an unknown part of them may have been written.
OsResult<void> write_all(int fd, std::string_view bytes);

}  // namespace kvostats

// Reading a whole small file (configuration, pid file, daemon documents) in
// one go. The daemon may rewrite these files at any time; the reader takes what
// is there at that moment and never locks. Only regular files are read, and
// opening never blocks, so a FIFO or device in a file's place reads as an error.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "kvostats-core/base/os_error.h"
#include "kvostats-core/base/unique_fd.h"

namespace kvostats {

/// How a file is opened for reading.
struct OpenOptions {
  /// Off: a symbolic link as the path's last component fails with ELOOP.
  bool follow_final_link = true;
};

/// A file open for reading, with its type and its size when it was opened.
struct OpenedFile {
  UniqueFd fd;
  mode_t type = 0;  ///< the S_IFMT bits of its mode
  std::size_t size = 0;
};

/// Opens `path` for reading without blocking, close-on-exec and never as a
/// controlling terminal: the descriptor, or the OS error of the failing open.
OsResult<UniqueFd> open_for_reading(const std::string& path, OpenOptions options = {});

/// The open file with its type and size, or the OS error of the failing fstat.
OsResult<OpenedFile> describe_open_file(UniqueFd fd);

/// Opens the file for reading without blocking: the OS error of the failing
/// open or fstat; EISDIR for a directory and EINVAL for anything else that is
/// not a regular file.
OsResult<OpenedFile> open_regular_file(const std::string& path, OpenOptions options = {});

/// Puts the file offset back at the start, or the OS error of the failing seek.
OsResult<void> rewind(const OpenedFile& file);

/// The bytes of the open file from its start, or the OS error of the failing read.
OsResult<std::string> read_from_start(const OpenedFile& file);

/// The file's bytes, or the OS error of the failing open or read; EISDIR for
/// a directory and EINVAL for anything else that is not a regular file.
OsResult<std::string> read_whole_file(const std::string& path);

/// The file's bytes when they are valid UTF-8; EILSEQ when they are not.
OsResult<std::string> read_utf8_file(const std::string& path);

}  // namespace kvostats

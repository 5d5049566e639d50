// Reading a whole small file (configuration, pid file, daemon documents) in
// one go. The daemon may rewrite these files at any time; the reader takes what
// is there at that moment and never locks. Only regular files are read, and
// opening never blocks, so a FIFO or device in a file's place reads as an error.
#pragma once

#include <cstddef>
#include <string>

#include "kvostats-core/base/os_error.h"
#include "kvostats-core/base/unique_fd.h"

namespace kvostats {

/// A regular file open for reading, and its size when it was opened.
struct OpenedFile {
  UniqueFd fd;
  std::size_t size = 0;
};

/// Opens the file for reading without blocking: the OS error of the failing
/// open; EISDIR for a directory and EINVAL for anything else that is not a
/// regular file.
OsResult<OpenedFile> open_regular_file(const std::string& path);

/// The bytes of the open file from its start, or the OS error of the failing read.
OsResult<std::string> read_from_start(const OpenedFile& file);

/// The file's bytes, or the OS error of the failing open or read; EISDIR for
/// a directory and EINVAL for anything else that is not a regular file.
OsResult<std::string> read_whole_file(const std::string& path);

/// The file's bytes when they are valid UTF-8; EILSEQ when they are not.
OsResult<std::string> read_utf8_file(const std::string& path);

}  // namespace kvostats

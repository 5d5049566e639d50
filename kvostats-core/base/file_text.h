// Reading a whole small file (configuration, pid file, daemon documents) in
// one go. The daemon may rewrite these files at any time; the reader takes what
// is there at that moment and never locks. Only regular files are read, and
// opening never blocks, so a FIFO or device in a file's place reads as an error.
#pragma once

#include <string>

#include "kvostats-core/base/os_error.h"

namespace kvostats {

/// The file's bytes, or the OS error of the failing open or read; EISDIR for
/// a directory and EINVAL for anything else that is not a regular file.
OsResult<std::string> read_whole_file(const std::string& path);

/// The file's bytes when they are valid UTF-8; EILSEQ when they are not.
OsResult<std::string> read_utf8_file(const std::string& path);

}  // namespace kvostats

#include "kvostats-core/base/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kvostats-core/base/fd_io.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {

namespace {

// The bytes from the file's offset on; its size a hint only: the daemon may
// be rewriting the file right now.
OsResult<std::string> read_rest(const OpenedFile& file) {
  std::string data;
  if (file.size > 0) data.reserve(file.size + 1);
  char buf[65536];
  for (;;) {
    const auto n = read_some(file.fd.get(), buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return data;
    data.append(buf, *n);
  }
}

}  // namespace

OsResult<OpenedFile> open_regular_file(const std::string& path) {
  // Without blocking: a FIFO put in the file's place must not stall the run
  // in open, waiting for a writer that never comes.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return last_os_error();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_os_error();
  if (S_ISDIR(st.st_mode)) return std::unexpected(OsError{EISDIR});
  if (!S_ISREG(st.st_mode)) return std::unexpected(OsError{EINVAL});
  return OpenedFile{std::move(fd), st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0};
}

OsResult<std::string> read_from_start(const OpenedFile& file) {
  if (::lseek(file.fd.get(), 0, SEEK_SET) != 0) return last_os_error();
  return read_rest(file);
}

OsResult<std::string> read_whole_file(const std::string& path) {
  const auto file = open_regular_file(path);
  if (!file) return std::unexpected(file.error());
  return read_rest(*file);
}

OsResult<std::string> read_utf8_file(const std::string& path) {
  auto data = read_whole_file(path);
  if (data && !is_valid_utf8(*data)) return std::unexpected(OsError{EILSEQ});
  return data;
}

}  // namespace kvostats

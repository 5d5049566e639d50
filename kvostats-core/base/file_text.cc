#include "kvostats-core/base/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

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

OsResult<UniqueFd> open_for_reading(const std::string& path, OpenOptions options) {
  // Without blocking: a FIFO put in the file's place must not stall the run
  // in open, waiting for a writer that never comes.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (options.follow_final_link ? 0 : O_NOFOLLOW);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) return last_os_error();
  return fd;
}

OsResult<OpenedFile> describe_open_file(UniqueFd fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_os_error();
  return OpenedFile{std::move(fd), st.st_mode & S_IFMT, st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0};
}

OsResult<OpenedFile> open_regular_file(const std::string& path, OpenOptions options) {
  auto fd = open_for_reading(path, options);
  if (!fd) return std::unexpected(fd.error());
  auto file = describe_open_file(std::move(*fd));
  if (!file) return file;
  if (file->type == S_IFDIR) return std::unexpected(OsError{EISDIR});
  if (file->type != S_IFREG) return std::unexpected(OsError{EINVAL});
  return file;
}

OsResult<void> rewind(const OpenedFile& file) {
  if (::lseek(file.fd.get(), 0, SEEK_SET) != 0) return last_os_error();
  return {};
}

OsResult<std::string> read_from_start(const OpenedFile& file) {
  if (auto at_start = rewind(file); !at_start) return std::unexpected(at_start.error());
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

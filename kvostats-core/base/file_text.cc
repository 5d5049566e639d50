#include "kvostats-core/base/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kvostats-core/base/unique_fd.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {

std::expected<std::string, int> read_whole_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  std::string data;
  struct stat st {};
  // The size is a hint only: the daemon may be rewriting the file right now.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    data.reserve(static_cast<std::size_t>(st.st_size) + 1);
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

std::expected<std::string, int> read_utf8_file(const std::string& path) {
  auto data = read_whole_file(path);
  if (data && !is_valid_utf8(*data)) return std::unexpected(EILSEQ);
  return data;
}

}  // namespace kvostats

#include "kvostats-core/base/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "kvostats-core/base/fd_io.h"
#include "kvostats-core/base/unique_fd.h"

namespace kvostats {

namespace {

// Another user may have planted names in a shared directory; a few fresh
// random names are enough to step past any that happen to collide.
constexpr int NAME_ATTEMPTS = 8;

// The directory part of `path` ("." for a bare name), and its last component.
std::pair<std::string, std::string> split_path(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

OsResult<std::string> random_suffix() {
  std::uint8_t bytes[12];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t b : bytes) {
    text += HEX[b >> 4];
    text += HEX[b & 0xf];
  }
  return text;
}

// A temporary file that is unlinked unless it was renamed into place.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  TemporaryFile(TemporaryFile&& other) noexcept
      : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  void kept() { path_.clear(); }

 private:
  std::string path_;
  UniqueFd fd_;
};

OsResult<TemporaryFile> create_temporary(const std::string& dir, const std::string& name) {
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    const auto suffix = random_suffix();
    if (!suffix) return std::unexpected(suffix.error());
    // The target's name, shortened so that the temporary name stays within NAME_MAX.
    std::string path = dir + "/." + name.substr(0, 200) + "." + *suffix + ".tmp";
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) return TemporaryFile(std::move(path), std::move(fd));
    if (errno != EEXIST) return last_os_error();
  }
  return std::unexpected(OsError{EEXIST});
}

}  // namespace

OsResult<void> replace_file(const std::string& path, std::string_view content, mode_t mode) {
  const auto [dir_path, name] = split_path(path);
  if (name.empty()) return std::unexpected(OsError{EISDIR});
  // Opened before anything changes, so that the only step left after the
  // rename is the sync itself.
  const UniqueFd dir(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return last_os_error();
  auto temp = create_temporary(dir_path, name);
  if (!temp) return std::unexpected(temp.error());
  if (::fchmod(temp->fd(), mode) != 0) return last_os_error();
  if (auto written = write_all(temp->fd(), content); !written) return written;
  if (::fsync(temp->fd()) != 0) return last_os_error();
  if (::rename(temp->path().c_str(), path.c_str()) != 0) return last_os_error();
  temp->kept();
  if (::fsync(dir.get()) != 0) return last_os_error();
  return {};
}

}  // namespace kvostats

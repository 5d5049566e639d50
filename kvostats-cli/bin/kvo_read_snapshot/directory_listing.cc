/*
 * Opens a directory as a descriptor handed to a DIR stream, reads its entries one at a time, and
 * tells a failed read apart from the end.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/directory_listing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "kvostats-core/base/unique_fd.h"

namespace kvostats {

OsResult<DirectoryListing> DirectoryListing::open(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return last_os_error();
  DIR* dir = ::fdopendir(fd.get());
  // Here the UniqueFd still owns the descriptor and closes it when it goes out of scope.
  if (dir == nullptr) return last_os_error();
  fd.release();  // the listing owns the descriptor now
  return DirectoryListing(dir);
}

DirectoryListing::DirectoryListing(DirectoryListing&& other) noexcept
    : dir_(std::exchange(other.dir_, nullptr)) {}

DirectoryListing::~DirectoryListing() {
  if (dir_ != nullptr) ::closedir(dir_);
}

OsResult<std::optional<std::string_view>> DirectoryListing::next() {
  // readdir returns null both at the end and on failure; only an errno changed from zero marks a
  // failure.
  errno = 0;
  const dirent* entry = ::readdir(dir_);
  if (entry == nullptr) {
    if (errno != 0) return last_os_error();
    return std::nullopt;
  }
  return std::string_view(entry->d_name);
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace kvostats

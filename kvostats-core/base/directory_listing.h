// One open directory listing, read entry by entry. The daemon may add or
// remove entries while it is read; the listing gives what the directory
// stream gives, each name at most once, "." and ".." included.
#pragma once

#include <dirent.h>

#include <optional>
#include <string>
#include <string_view>

#include "kvostats-core/base/os_error.h"

namespace kvostats {

/// Owns the directory stream and its descriptor until it is destroyed.
class DirectoryListing {
 public:
  /// The listing of `path`, or the OS error of the failing open (ENOTDIR
  /// for anything but a directory).
  static OsResult<DirectoryListing> open(const std::string& path);

  DirectoryListing(DirectoryListing&& other) noexcept;
  DirectoryListing& operator=(DirectoryListing&&) = delete;
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;
  ~DirectoryListing();

  /// The next entry's name, valid until the next call; nothing at the end,
  /// or the OS error of a failed read.
  OsResult<std::optional<std::string_view>> next();

 private:
  explicit DirectoryListing(DIR* dir) : dir_(dir) {}
  DIR* dir_;
};

/// Whether `path` is a directory, following symbolic links.
bool is_directory(const std::string& path);

}  // namespace kvostats

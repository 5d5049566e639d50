// One open directory listing, read entry by entry in the order the system
// returns them. It owns its descriptor and stream; a failed read is told
// apart from the end of the listing.
#pragma once

#include <dirent.h>

#include <optional>
#include <string>
#include <string_view>

#include "kvostats-core/base/os_error.h"

namespace kvostats {

class DirectoryListing {
 public:
  /// The listing of `path` (a final symbolic link is followed), or the OS
  /// error of the failure.
  static OsResult<DirectoryListing> open(const std::string& path);

  DirectoryListing(DirectoryListing&& other) noexcept;
  DirectoryListing& operator=(DirectoryListing&&) = delete;
  DirectoryListing(const DirectoryListing&) = delete;
  ~DirectoryListing();

  /// The next entry's name (valid until the next call), nothing at the end,
  /// or the OS error of a failed read.
  OsResult<std::optional<std::string_view>> next();

 private:
  explicit DirectoryListing(DIR* dir) : dir_(dir) {}
  DIR* dir_;
};

/// Whether `path` is a directory, following symbolic links.
bool is_directory(const std::string& path);

}  // namespace kvostats

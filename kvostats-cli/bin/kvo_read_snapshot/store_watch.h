// Notifications of changes in the snapshot store, from inotify: a file
// created, closed after writing, linked or renamed into a watched directory,
// a directory or symbolic link created or renamed in, a watched directory
// gone, and an overflow of the kernel's queue (notifications were lost). The follower reads them through the StoreWatch
// interface so that a test can stand in for the kernel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kvostats-core/base/os_error.h"
#include "kvostats-core/base/unique_fd.h"

namespace kvostats {

/// One notification: the watch it belongs to (-1 for an overflow), the
/// inotify event bits, and the name of the entry inside the watched directory.
struct WatchEvent {
  int watch = -1;
  std::uint32_t mask = 0;
  std::string name;
};

class StoreWatch {
 public:
  virtual ~StoreWatch() = default;
  /// Watches the directory `path` (a symbolic link to one, as the scan takes it) for
  /// the events of `mask`; the watch, or the OS error (ENOENT or ENOTDIR when
  /// no directory is there, ENOSPC at the watch limit). Watching a directory
  /// again gives the same watch.
  virtual OsResult<int> add(const std::string& path, std::uint32_t mask) = 0;
  /// Stops watching `watch` (one that `add` gave); notifications of it that
  /// are already queued may still be read.
  virtual void remove(int watch) = 0;
  /// The notifications queued now, without waiting; empty when there are none.
  virtual OsResult<std::vector<WatchEvent>> read() = 0;
  /// A descriptor that polls readable while notifications are queued.
  virtual int fd() const = 0;
};

/// The kernel's inotify.
class InotifyWatch final : public StoreWatch {
 public:
  /// The OS error when no inotify instance can be had.
  static OsResult<InotifyWatch> open();

  OsResult<int> add(const std::string& path, std::uint32_t mask) override;
  void remove(int watch) override;
  OsResult<std::vector<WatchEvent>> read() override;
  int fd() const override { return fd_.get(); }

 private:
  explicit InotifyWatch(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace kvostats

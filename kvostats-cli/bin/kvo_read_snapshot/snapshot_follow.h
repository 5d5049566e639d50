// Printing the snapshots a range holds and then, while the run follows the
// store, each snapshot as it lands in an account directory: renamed or
// linked into place, or closed after writing (temporary names are never
// taken). A file is also tried when it is created, since one linked into
// place whole raises nothing else; one still being written does not read yet
// and is taken when it is closed. New account directories are watched as they
// appear (a symbolic link to a directory among them), a store or account
// directory that goes and comes back, or whose name is made to lead to
// another directory, is watched again, and a lost notification (the kernel's
// queue overflowed) makes it list the store again. Every file goes through
// the scan's reader (no-follow, regular files, the per-file cap), and a
// position notes what was printed, so nothing is printed twice and the memory
// held stays that of the late window, however long the run follows. A file
// that lands later than the window is named in a warning, not printed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/late_arrivals.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_position.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_stream.h"
#include "kvostats-cli/bin/kvo_read_snapshot/store_watch.h"
#include "kvostats-core/base/error.h"

namespace kvostats {

/// How long a follower waits before looking again for a store or account
/// directory that is missing, in milliseconds.
inline constexpr int MISSING_DIRECTORY_RETRY_MS = 200;

/// How often a follower lists the account directories it could not watch
/// (the watch limit reached), in milliseconds.
inline constexpr int UNWATCHED_RESCAN_MS = 1000;

class SnapshotFollower {
 public:
  /// Prints into `emit`, each text rendered by `render` on the read workers.
  /// `position` notes each snapshot before it goes to `emit`; `watch` (may
  /// be null when the run does not follow) must outlive the follower.
  SnapshotFollower(std::optional<std::uint32_t> uid, std::string root, StoreWatch* watch,
                   SnapshotPosition& position, SnapshotRenderer render, RenderedSnapshotVisitor emit,
                   const ScanLimits& limits = {});

  /// A descriptor that polls readable when the run is to end; checked after
  /// each snapshot and while waiting.
  void stop_on(int stop_fd) { stop_fd_ = stop_fd; }
  /// The descriptor the output goes to when a reader on its other end can go
  /// away (a pipe, a socket): while waiting, a reader gone (POLLERR or
  /// POLLHUP) ends the follow as a stop does, instead of at the next write.
  void end_when_closed(int output_fd) { output_fd_ = output_fd; }
  /// Called each time the follow has printed everything that landed and is
  /// about to wait for more: the moment to save what a burst left unsaved.
  /// An error ends the follow with it.
  void on_idle(std::function<Result<void>()> idle) { idle_ = std::move(idle); }
  /// How long after the time in its name a file may land and still be
  /// printed (DEFAULT_LATE_WINDOW unless set); one that lands later is named
  /// in a warning.
  void late_window(std::int64_t seconds) { late_window_ = seconds; }
  /// Whether a stop ended the last call.
  bool stopped() const { return stopped_; }

  /// Watches the store and the account directories it holds now. Called
  /// before the first output, so that nothing lands unseen in between.
  void watch_store();
  /// Prints the files in [from, to] that the position still wants, ordered
  /// as a scan orders them; the scan's errors and events.
  Result<void> print_range(std::int64_t from, std::int64_t to);
  /// Prints the earliest files in [from, to] that the position still wants,
  /// at most the entry cap of them (see stream_earliest_snapshots), and says
  /// what it left for later.
  Result<StreamBacklog> print_earliest(std::int64_t from, std::int64_t to);
  /// Prints what lands until the stop descriptor polls readable (then
  /// returns success) or printing fails.
  Result<void> follow();
  /// Handles one batch of notifications: prints the files that landed and
  /// those of new account directories, or watches and lists the store again
  /// after an overflow or when the store's name leads elsewhere.
  Result<void> handle(const std::vector<WatchEvent>& events);

 private:
  /// What a watched directory is to the store.
  enum class Role {
    Account,
    Root,
    RootParent,  ///< watched for the root's own name being made to lead elsewhere
  };
  struct Watched {
    std::string path;
    Role role = Role::Account;
  };

  bool stop_requested() const;
  /// Names a file that came later than the late window.
  void warn_late(const LateArrival& file) const;
  /// Whether every directory the run should watch is watched.
  bool complete() const;
  /// Watches the account directory `path`; one that exists but cannot be
  /// watched (the watch limit) is named in a warning and kept among those
  /// listed every UNWATCHED_RESCAN_MS.
  std::optional<int> watch_account(const std::string& path);
  /// Prints what landed in the directories that could not be watched, and
  /// watches those that can be watched now.
  Result<void> rescan_unwatched();
  /// Notes `watch` as the one of `watched.path`; a watch that path had
  /// before (the name now leads to another directory) is removed.
  void remember(int watch, Watched watched);
  /// Forgets the watch `at` refers to; the caller removes it from the kernel
  /// when the kernel has not.
  void forget(std::map<int, Watched>::iterator at);
  /// Removes every watch of the store but its parent's and watches the store
  /// again: what the old watches report no longer belongs to it.
  void watch_store_anew();
  Result<void> print_files(std::vector<std::string> paths);
  void wanted_files_of(const std::string& dir, std::vector<std::string>& paths) const;

  std::optional<std::uint32_t> uid_;
  std::string root_;
  StoreWatch* watch_;
  SnapshotPosition& position_;
  RenderedStream stream_;
  ScanLimits limits_;
  std::int64_t late_window_ = DEFAULT_LATE_WINDOW;
  int stop_fd_ = -1;
  int output_fd_ = -1;
  std::function<Result<void>()> idle_;
  bool stopped_ = false;
  std::map<int, Watched> watched_;
  std::map<std::string, int> watch_of_path_;
  std::set<std::string> unwatched_;
};

}  // namespace kvostats

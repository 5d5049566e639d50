#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_follow.h"

#include <poll.h>
#include <sys/inotify.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <iterator>
#include <set>
#include <string_view>
#include <utility>

#include "kvostats-cli/bin/kvo_read_snapshot/store_layout.h"
#include "kvostats-cli/bin/kvo_read_snapshot/diagnostics.h"
#include "kvostats-core/base/directory_listing.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

constexpr std::uint32_t GONE = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF;
/// What the root is watched for: account directories (or symbolic links to
/// them) made or renamed in.
constexpr std::uint32_t ROOT_EVENTS = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
/// What an account directory is watched for: snapshots that land, renamed
/// in, closed after writing, or created (a file linked into place whole
/// raises nothing else).
constexpr std::uint32_t ACCOUNT_EVENTS = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
/// What the root's parent is watched for: the root's name made, removed or
/// renamed over, as when a symbolic link that is the store is swapped for one
/// to another directory (a disk migration), which reaches no watch of the
/// old store.
constexpr std::uint32_t ROOT_PARENT_EVENTS =
    IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

SnapshotFollower::SnapshotFollower(std::optional<std::uint32_t> uid, std::string root, StoreWatch* watch,
                                   SnapshotPosition& position, SnapshotRenderer render,
                                   RenderedSnapshotVisitor emit, const ScanLimits& limits)
    : uid_(uid), root_(std::move(root)), watch_(watch), position_(position), limits_(limits) {
  stream_.take = [this](const std::string& dir, std::string_view name, std::int64_t time) {
    return position_.wanted(store_entry_name(dir), name, time);
  };
  stream_.render = std::move(render);
  stream_.visit = [this, emit = std::move(emit)](const std::string& path, std::string&& text) -> Result<void> {
    const std::string_view name = store_entry_name(path);
    position_.record(store_entry_name(store_entry_directory(path)), name, snapshot_file_timestamp(name).value_or(INT64_MIN));
    if (auto emitted = emit(path, std::move(text)); !emitted) return emitted;
    if (stop_requested()) {
      stopped_ = true;
      return std::unexpected(Error("stopped"));
    }
    return {};
  };
}

bool SnapshotFollower::stop_requested() const {
  if (stop_fd_ < 0) return false;
  pollfd pfd{stop_fd_, POLLIN, 0};
  return ::poll(&pfd, 1, 0) > 0;
}

bool SnapshotFollower::complete() const {
  bool root = false;
  bool account = !uid_;
  for (const auto& [watch, watched] : watched_) {
    root = root || watched.role == Role::Root;
    account = account ||
              (watched.role == Role::Account && store_entry_name(watched.path) == std::to_string(*uid_));
  }
  return root && account;
}

std::optional<int> SnapshotFollower::watch_account(const std::string& path) {
  const auto watch = watch_->add(path, ACCOUNT_EVENTS);
  if (watch) {
    remember(*watch, {path, Role::Account});
    unwatched_.erase(path);
    return *watch;
  }
  // Gone meanwhile: its removal is seen in the root.
  if (watch.error().code == ENOENT || watch.error().code == ENOTDIR) return std::nullopt;
  if (unwatched_.insert(path).second) {
    const std::string remedy = watch.error().code == ENOSPC
                                   ? "the inotify watch limit is reached (raise fs.inotify.max_user_watches); "
                                   : "";
    KVO_EVENT(Level::Warn, READER_TARGET,
              "cannot watch " + utf8_lossy(path) + ": " + os_error(watch.error()).message + "; " + remedy +
                  "its snapshots are looked for every " + std::to_string(UNWATCHED_RESCAN_MS / 1000) + " s");
  }
  return std::nullopt;
}

Result<void> SnapshotFollower::rescan_unwatched() {
  std::vector<std::string> paths;
  for (const std::string& dir : std::set<std::string>(unwatched_)) {
    watch_account(dir);
    wanted_files_of(dir, paths);
  }
  return print_files(std::move(paths));
}

void SnapshotFollower::remember(int watch, Watched watched) {
  const auto [known, added] = watch_of_path_.try_emplace(watched.path, watch);
  if (!added && known->second != watch) {
    // The name leads to another directory now: what the old one reports
    // does not land under this path.
    const auto old = watched_.find(known->second);
    if (old != watched_.end() && old->second.path == watched.path) {
      watch_->remove(old->first);
      watched_.erase(old);
    }
    known->second = watch;
  }
  watched_[watch] = std::move(watched);
}

void SnapshotFollower::forget(std::map<int, Watched>::iterator at) {
  const auto known = watch_of_path_.find(at->second.path);
  if (known != watch_of_path_.end() && known->second == at->first) watch_of_path_.erase(known);
  watched_.erase(at);
}

void SnapshotFollower::watch_store_anew() {
  for (auto at = watched_.begin(); at != watched_.end();) {
    const auto next = std::next(at);
    if (at->second.role != Role::RootParent) {
      watch_->remove(at->first);
      forget(at);
    }
    at = next;
  }
  watch_store();
}

void SnapshotFollower::watch_store() {
  if (watch_ == nullptr) return;
  const std::string parent(store_entry_directory(root_));
  if (const auto watch = watch_->add(parent, ROOT_PARENT_EVENTS)) remember(*watch, {parent, Role::RootParent});
  if (const auto watch = watch_->add(root_, ROOT_EVENTS)) remember(*watch, {root_, Role::Root});
  const auto dirs = snapshot_account_directories(uid_, root_);
  if (!dirs) return;
  for (const std::string& dir : *dirs) watch_account(dir);
}

Result<void> SnapshotFollower::print_range(std::int64_t from, std::int64_t to) {
  auto printed = stream_rendered_snapshots(uid_, from, to, stream_, root_, limits_);
  if (!printed && stopped_) return {};
  return printed;
}

Result<StreamBacklog> SnapshotFollower::print_earliest(std::int64_t from, std::int64_t to) {
  auto printed = stream_earliest_snapshots(uid_, from, to, stream_, root_, limits_);
  if (!printed && stopped_) return StreamBacklog{};
  return printed;
}

Result<void> SnapshotFollower::print_files(std::vector<std::string> paths) {
  if (paths.empty()) return {};
  auto printed = stream_rendered_files(std::move(paths), stream_, limits_);
  if (!printed && stopped_) return {};
  return printed;
}

void SnapshotFollower::wanted_files_of(const std::string& dir, std::vector<std::string>& paths) const {
  auto listing = DirectoryListing::open(dir);
  if (!listing) return;
  while (true) {
    const auto entry = listing->next();
    if (!entry || !*entry) return;
    const auto time = snapshot_file_timestamp(**entry);
    if (time && position_.wanted(store_entry_name(dir), **entry, *time)) paths.push_back(store_entry_path(dir, **entry));
  }
}

void SnapshotFollower::warn_late(const LateArrival& file) const {
  KVO_EVENT(Level::Warn, READER_TARGET, late_arrival_warning(file, late_window_));
}

Result<void> SnapshotFollower::handle(const std::vector<WatchEvent>& events) {
  bool overflow = false;
  bool repointed = false;
  std::set<std::string> landed;
  std::vector<std::string> new_dirs;
  for (const WatchEvent& e : events) {
    if (e.mask & IN_Q_OVERFLOW) {
      overflow = true;
      continue;
    }
    const auto it = watched_.find(e.watch);
    if (it == watched_.end()) continue;
    if (e.mask & GONE) {
      forget(it);
      continue;
    }
    const bool arrived = (e.mask & (IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE)) != 0;
    if (it->second.role == Role::RootParent) {
      repointed = repointed || e.name == store_entry_name(root_);
      continue;
    }
    if (it->second.role == Role::Root) {
      // A symbolic link to a directory arrives without IN_ISDIR; watching
      // the name tells whether a directory is behind it.
      const bool account = uid_ ? e.name == std::to_string(*uid_) : is_account_directory_name(e.name);
      if (arrived && account) new_dirs.push_back(store_entry_path(root_, e.name));
      continue;
    }
    // A file still being written when it is created does not read yet: it
    // is passed over without a word and taken when it is closed; one that
    // reads whole at its creation is noted, and its closing passed over.
    if ((e.mask & IN_ISDIR) || !arrived) continue;
    const auto time = snapshot_file_timestamp(e.name);
    if (time && position_.wanted(store_entry_name(it->second.path), e.name, *time)) {
      landed.insert(store_entry_path(it->second.path, e.name));
    } else if (time && *time < position_.since() && (e.mask & (IN_CREATE | IN_MOVED_TO))) {
      // Named once, where it arrives: its closing after a write in place is
      // no new arrival.
      warn_late({store_entry_path(it->second.path, e.name), ::time(nullptr) - *time});
    }
  }
  if (overflow || repointed) {
    // What was lost is unknown, or the store is another directory now:
    // everything the position still wants is listed again.
    watch_store_anew();
    auto printed = print_range(position_.since(), INT64_MAX);
    // The files lost with the notifications include those that came too
    // late. A store copied in its place holds old files that all look new.
    if (printed && !repointed && position_.seen_until()) {
      for (const LateArrival& file : late_arrivals(uid_, position_.since(), *position_.seen_until(), root_)) {
        warn_late(file);
      }
    }
    return printed;
  }
  std::vector<std::string> paths;
  for (const std::string& dir : new_dirs) {
    // Files may have landed before the directory was watched.
    if (watch_account(dir) || unwatched_.contains(dir)) wanted_files_of(dir, paths);
  }
  landed.insert(std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
  return print_files(std::vector<std::string>(landed.begin(), landed.end()));
}

Result<void> SnapshotFollower::follow() {
  constexpr std::chrono::milliseconds UNWATCHED_RESCAN{UNWATCHED_RESCAN_MS};
  auto rescanned = std::chrono::steady_clock::now();
  while (!stopped_) {
    if (!complete()) {
      watch_store();
      // A directory watched again may hold files that landed meanwhile.
      if (complete()) {
        if (auto printed = print_range(position_.since(), INT64_MAX); !printed) return printed;
        continue;
      }
    }
    const std::int64_t seen = file_clock_ns();
    const std::int64_t before = ::time(nullptr);
    auto events = watch_->read();
    if (!events) return std::unexpected(os_error(events.error()));
    if (!events->empty()) {
      if (auto handled = handle(*events); !handled) return handled;
      continue;
    }
    // Every file that landed before `before` has been seen: one landing from
    // now on and named more than the late window earlier came too late.
    if (complete()) {
      position_.advance(before - late_window_);
      position_.set_seen_until(seen);
    }
    if (idle_) {
      if (auto done = idle_(); !done) return done;
    }
    // A descriptor of -1 is skipped by poll; asking no event of the output
    // still reports its reader gone.
    pollfd fds[3] = {{watch_->fd(), POLLIN, 0}, {stop_fd_, POLLIN, 0}, {output_fd_, 0, 0}};
    const int wait_ms = !complete() ? MISSING_DIRECTORY_RETRY_MS : unwatched_.empty() ? -1 : UNWATCHED_RESCAN_MS;
    ::poll(fds, 3, wait_ms);
    if (stop_requested() || (fds[2].revents & (POLLERR | POLLHUP)) != 0) stopped_ = true;
    if (!stopped_ && !unwatched_.empty() && std::chrono::steady_clock::now() - rescanned >= UNWATCHED_RESCAN) {
      rescanned = std::chrono::steady_clock::now();
      if (auto printed = rescan_unwatched(); !printed) return printed;
    }
  }
  return {};
}

}  // namespace kvostats

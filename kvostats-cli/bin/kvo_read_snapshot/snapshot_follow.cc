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
#include "kvostats-cli/bin/kvo_read_snapshot/late_arrivals.h"
#include "kvostats-core/base/directory_listing.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

constexpr std::uint32_t GONE = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF;
/// What the root is watched for: account directories made or renamed in.
constexpr std::uint32_t ROOT_EVENTS = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
/// What an account directory is watched for: snapshots that land, written in
/// place (closed after writing) or renamed in.
constexpr std::uint32_t ACCOUNT_EVENTS = IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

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
    root = root || watched.root;
    account = account || (!watched.root && store_entry_name(watched.path) == std::to_string(*uid_));
  }
  return root && account;
}

std::optional<int> SnapshotFollower::watch_account(const std::string& path) {
  const auto watch = watch_->add(path, ACCOUNT_EVENTS);
  if (watch) {
    watched_[*watch] = {path, false};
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

void SnapshotFollower::watch_store() {
  if (watch_ == nullptr) return;
  if (const auto watch = watch_->add(root_, ROOT_EVENTS)) watched_[*watch] = {root_, true};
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

Result<void> SnapshotFollower::handle(const std::vector<WatchEvent>& events) {
  bool overflow = false;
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
      watched_.erase(it);
      continue;
    }
    const bool arrived = (e.mask & (IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE)) != 0;
    if (it->second.root) {
      const bool account = uid_ ? e.name == std::to_string(*uid_) : is_account_directory_name(e.name);
      if ((e.mask & IN_ISDIR) && arrived && account) new_dirs.push_back(store_entry_path(root_, e.name));
      continue;
    }
    if ((e.mask & IN_ISDIR) || (e.mask & IN_CREATE) || !arrived) continue;
    const auto time = snapshot_file_timestamp(e.name);
    if (time && position_.wanted(store_entry_name(it->second.path), e.name, *time)) {
      landed.insert(store_entry_path(it->second.path, e.name));
    } else if (time && *time < position_.since()) {
      const LateArrival late{store_entry_path(it->second.path, e.name), ::time(nullptr) - *time};
      KVO_EVENT(Level::Warn, READER_TARGET, late_arrival_warning(late, late_window_));
    }
  }
  if (overflow) {
    // What was lost is unknown: everything the position still wants is listed again.
    watch_store();
    return print_range(position_.since(), INT64_MAX);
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

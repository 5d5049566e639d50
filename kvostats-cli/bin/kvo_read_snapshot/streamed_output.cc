#include "kvostats-cli/bin/kvo_read_snapshot/streamed_output.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include "kvostats-cli/bin/kvo_read_snapshot/account_summary.h"
#include "kvostats-cli/bin/kvo_read_snapshot/cursor_file.h"
#include "kvostats-cli/bin/kvo_read_snapshot/cursor_guard.h"
#include "kvostats-cli/bin/kvo_read_snapshot/diagnostics.h"
#include "kvostats-cli/bin/kvo_read_snapshot/json_lines_output.h"
#include "kvostats-cli/bin/kvo_read_snapshot/late_arrivals.h"
#include "kvostats-cli/bin/kvo_read_snapshot/log_record_keys.h"
#include "kvostats-cli/bin/kvo_read_snapshot/output_sink.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_follow.h"
#include "kvostats-cli/bin/kvo_read_snapshot/text_report.h"
#include "kvostats-core/base/decimal.h"
#include "kvostats-core/base/os_error.h"
#include "kvostats-core/base/unique_fd.h"

namespace kvostats {
namespace {

/// Blocks SIGINT, SIGTERM and SIGHUP for the process and returns a
/// descriptor that polls readable once one of them is pending. Called before
/// any thread starts, so every thread inherits the mask.
OsResult<UniqueFd> take_stop_signals() {
  sigset_t set;
  ::sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&set, signal);
  if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return last_os_error();
  UniqueFd fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!fd) return last_os_error();
  return fd;
}

/// How often a follow saves its cursor at most while files keep landing.
constexpr std::chrono::seconds CURSOR_SAVE_INTERVAL{1};


/// The log store's keys of one run, shared by the read workers: it keeps the
/// account names it looked up, so one worker at a time adds them.
struct SharedRecordKeys {
  SharedRecordKeys() : keys(local_host_name(), [](std::uint32_t uid) { return account_database_name(uid); }) {}

  /// Adds the keys of the store file `path` to `snapshot`.
  void add_to(const std::string& path, json::Value& snapshot) {
    const std::string_view dir = store_entry_name(store_entry_directory(path));
    const std::string_view name = store_entry_name(path);
    const auto uid = parse_unsigned(dir, std::numeric_limits<std::uint32_t>::max());
    const SnapshotCoordinates where{dir, name, static_cast<std::uint32_t>(uid.value_or(0)),
                                    snapshot_file_timestamp(name).value_or(0)};
    const std::lock_guard hold(lock);
    keys.add_to(snapshot, where);
  }

  std::mutex lock;
  LogRecordKeys keys;
};

SnapshotRenderer renderer(const StreamedOutput& request) {
  if (request.json_lines) {
    auto keys = std::make_shared<SharedRecordKeys>();
    return [compact = request.compact, keys](const std::string& path, json::Value&& snapshot) {
      keys->add_to(path, snapshot);
      return json_line(std::move(snapshot), compact);
    };
  }
  return [](const std::string&, json::Value&& snapshot) { return *text_report_block(snapshot); };
}

/// Takes the cursor's lock for the whole run and makes sure a position can be
/// saved beside it, before anything is read or printed: a second run on the
/// same cursor would print what this one prints, and a run that prints and
/// then cannot save would hand the sink everything again at every run.
Result<std::optional<CursorLock>> guard_cursor(const StreamedOutput& request) {
  if (!request.cursor_file) return std::nullopt;
  auto locked = lock_cursor(*request.cursor_file);
  if (!locked) return std::unexpected(std::move(locked.error()));
  if (auto saveable = check_cursor_saveable(*request.cursor_file); !saveable) {
    return std::unexpected(std::move(saveable.error()));
  }
  return std::optional<CursorLock>(std::move(*locked));
}

/// Where the run starts: the saved position, or the range's start.
Result<std::pair<SnapshotPosition, TimeRange>> starting_point(const StreamedOutput& request) {
  TimeRange range = request.range;
  if (request.follow) range.to = INT64_MAX;
  if (request.cursor_file) {
    auto saved = load_cursor(*request.cursor_file);
    if (!saved) return std::unexpected(std::move(saved.error()));
    if (*saved) return std::pair{std::move(**saved), TimeRange{(*saved)->since(), INT64_MAX}};
  }
  return std::pair{SnapshotPosition(range.from), range};
}

/// A cursor run prints the earliest files first, as many as the entry cap
/// allows at once, so a backlog larger than the cap is never cut in the
/// listing's order: the position moves up to the first file left out, and
/// nothing below it was left. A follow goes on batch by batch until it has
/// caught up; a timer run stops after one batch, and the next run goes on.
Result<StreamBacklog> catch_up(SnapshotFollower& follower, SnapshotPosition& position, const TimeRange& range,
                               bool follow) {
  while (true) {
    const std::int64_t listed_at = file_clock_ns();
    auto backlog = follower.print_earliest(range.from, range.to);
    if (!backlog || backlog->remaining == 0 || follower.stopped()) return backlog;
    position.advance(backlog->resume);
    position.set_seen_until(listed_at);
    if (!follow) return backlog;
  }
}

/// Names the files that landed below the saved position's edge since the
/// last run saw the store: no run prints them.
void report_late_arrivals(const StreamedOutput& request, const SnapshotPosition& position, std::string_view root) {
  if (!position.seen_until()) return;
  for (const LateArrival& file : late_arrivals(request.uid, position.since(), *position.seen_until(), root)) {
    KVO_EVENT(Level::Warn, READER_TARGET, late_arrival_warning(file, request.late_window));
  }
}

void report_backlog(const StreamBacklog& backlog) {
  KVO_EVENT(Level::Warn, READER_TARGET,
            "the " + std::to_string(SCAN_ENTRY_CAP) + "-entry cap ended this run with " +
                std::to_string(backlog.remaining) + " snapshots left; the next run goes on from " +
                std::to_string(backlog.resume));
}

}  // namespace

Result<void> write_streamed_output(const StreamedOutput& request, RunOutput& output, std::string_view root) {
  UniqueFd stop;
  if (request.follow) {
    auto signals = take_stop_signals();
    if (!signals) return std::unexpected(os_error(signals.error()));
    stop = std::move(*signals);
  }
  const auto lock = guard_cursor(request);
  if (!lock) return std::unexpected(lock.error());
  auto start = starting_point(request);
  if (!start) return std::unexpected(std::move(start.error()));
  SnapshotPosition& position = start->first;
  const TimeRange& range = start->second;

  std::optional<InotifyWatch> watch;
  if (request.follow) {
    auto opened = InotifyWatch::open();
    if (!opened) return std::unexpected(Error("Failed to watch the snapshot store").caused_by(os_error(opened.error())));
    watch.emplace(std::move(*opened));
  }

  // A saved position is the whole position, so saving after each snapshot
  // would make catching up with N files cost N^2: a follow saves at most once
  // a second while files keep coming, and whenever it has printed all that
  // landed (it then waits), and when it ends. A run killed outright may print
  // again what the last second printed; it never loses a snapshot.
  std::chrono::steady_clock::time_point last_saved{};
  bool unsaved = false;
  auto save = [&]() -> Result<void> {
    if (!request.cursor_file) return {};
    last_saved = std::chrono::steady_clock::now();
    unsaved = false;
    return save_cursor(*request.cursor_file, position);
  };
  auto emit = [&](const std::string&, std::string&& text) -> Result<void> {
    auto sink = output.sink();
    if (!sink) return std::unexpected(std::move(sink.error()));
    if (auto written = (*sink)->write(text); !written) return written;
    if (!request.follow) return {};
    if (auto flushed = (*sink)->flush(); !flushed) return flushed;
    unsaved = true;
    if (std::chrono::steady_clock::now() - last_saved < CURSOR_SAVE_INTERVAL) return {};
    return save();
  };
  SnapshotFollower follower(request.uid, std::string(root), watch ? &*watch : nullptr, position,
                            renderer(request), emit);
  follower.late_window(request.late_window);
  follower.stop_on(stop.get());
  follower.on_idle([&]() { return unsaved ? save() : Result<void>(); });
  if (output.to_standard_output()) follower.end_when_closed(STDOUT_FILENO);
  follower.watch_store();
  // Every file that has landed by now is seen by this run; one landing later
  // is printed when it is named at most the late window earlier.
  const std::int64_t seen = file_clock_ns();
  const std::int64_t listed_at = ::time(nullptr);
  report_late_arrivals(request, position, root);
  StreamBacklog backlog;
  if (request.cursor_file) {
    auto caught_up = catch_up(follower, position, range, request.follow);
    if (!caught_up) return std::unexpected(std::move(caught_up.error()));
    backlog = *caught_up;
  } else if (auto printed = follower.print_range(range.from, range.to); !printed) {
    return printed;
  }
  if (auto opened = output.sink(); !opened) return std::unexpected(std::move(opened.error()));
  if (request.follow && !follower.stopped()) {
    if (auto followed = follower.follow(); !followed) return followed;
  }
  if (auto closed = output.close(); !closed) return closed;
  if (backlog.remaining > 0 && !request.follow) {
    report_backlog(backlog);
  } else if (!request.follow) {
    // Everything up to `to` has been dealt with, except what may still land late.
    const std::int64_t edge = range.to == INT64_MAX ? INT64_MAX : range.to + 1;
    position.advance(std::min(edge, std::max(range.from, listed_at - request.late_window)));
  }
  if (!request.follow) position.set_seen_until(seen);
  return save();
}

}  // namespace kvostats

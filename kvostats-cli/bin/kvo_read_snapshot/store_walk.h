// The one walk of the store under every output: it lists the account
// directories, keeps the snapshot files whose names are in the time range,
// counts them toward the entry cap, hands them to the read pool and gives
// what the workers made of each document back to a visitor on the calling
// thread, in the order one thread reading the files one after the other
// would. What a worker makes of a document (the document itself, its kept
// members, its rendered text, its order key, its digest counts) is the walk's
// type parameter; what the calling thread does with it is the visitor's.
// A walk whose visitor holds what it is given also charges it against the
// retained-heap cap, and bounds what the files being read may build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_file.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_order.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_read_pool.h"
#include "kvostats-cli/bin/kvo_read_snapshot/store_layout.h"
#include "kvostats-core/base/directory_listing.h"
#include "kvostats-core/base/error.h"
#include "kvostats-core/base/json_value.h"
#include "kvostats-core/base/os_error.h"

namespace kvostats {

/// Most snapshot files one scan may examine (attempt to read).
inline constexpr std::uint64_t SCAN_ENTRY_CAP = 65536;
/// Most estimated retained memory of all documents of one scan, in bytes.
inline constexpr std::uint64_t SCAN_HEAP_CAP = 536870912;

/// Most estimated memory the documents being read by a walk that holds none
/// may build at once, beside the oldest file, which always goes on: a store
/// of documents near the per-file cap is read one document at a time rather
/// than one on every thread.
inline constexpr std::uint64_t READING_ROOM = std::uint64_t{64} << 20;

/// The caps of one walk, and the threads that read its files; the program
/// always uses the defaults.
struct ScanLimits {
  std::uint64_t entry_cap = SCAN_ENTRY_CAP;
  std::uint64_t heap_cap = SCAN_HEAP_CAP;
  /// Threads reading files; 0: as many as the process may run on, at most
  /// MAX_SCAN_WORKERS. The result is the same for every count.
  std::size_t workers = 0;
};

/// The members of each document that the caller reads. A document is charged
/// for all of it, but only these are built while it is parsed; one that is
/// not an object becomes null, which has no members either.
struct KeptMembers {
  /// Every document whole.
  static KeptMembers all() { return {}; }
  static KeptMembers only(std::vector<std::string_view> names) { return {false, std::move(names)}; }
  /// As `only`, but a document is charged for the members kept alone: for a
  /// caller of small members, which a few large documents must not crowd out.
  static KeptMembers only_charged_as_kept(std::vector<std::string_view> names) {
    return {false, std::move(names), true};
  }

  bool whole = true;
  std::vector<std::string_view> names;  ///< when not whole
  bool charged_as_kept = false;
};

/// The part of `document` that the caller reads: all of it, or only the
/// members `kept` names (null for a document that is not an object).
json::Value keep_members(json::Value document, const KeptMembers& kept);

/// The memory a document is charged with: 32 per value, plus the bytes of
/// strings and member names, plus 32 per object member.
std::uint64_t retained_size_estimate(const json::Value& value);

/// Before a file's text is parsed its read claims room for the most
/// estimate that text can be charged, `copies` times over; a text of at most
/// `unclaimed_text` bytes claims none.
TextAdmission claim_room(InFlightRoom& room, std::uint64_t copies, std::uint64_t unclaimed_text = 0);
/// The longest text a walk that holds no document reads without claiming
/// room: the window of files in flight bounds what such texts build, and
/// claims, which go in the order the files were handed in, would hold the
/// readers back on a store of ordinary files.
inline constexpr std::uint64_t UNCLAIMED_TEXT = std::uint64_t{64} << 10;

/// The account directories a walk reads, in order: with `uid` the one
/// "<root>/<uid>" when it is a directory, without it every account directory
/// in the root's listing order. Empty when the root or the account directory
/// is missing; fails with "Failed to read <root>" (OS error as cause) when an
/// all-accounts root cannot be listed.
Result<std::vector<std::string>> snapshot_account_directories(std::optional<std::uint32_t> uid,
                                                               std::string_view root = SNAPSHOT_STORE_ROOT);

/// Why a walk stopped taking files.
enum class ScanStop { Finished, EntryCap, HeapCap };

/// A walk stopped at a cap: a one-account walk fails with the cap's error,
/// an all-accounts walk warns (and keeps what it has).
Result<void> report_scan_cap(ScanStop stop, bool one_account, const ScanLimits& limits);

/// The events of a file that gave no document: a debug event for an error,
/// a warning for a file over the per-file cap.
void report_read_error(const std::string& path, const Error& error);
void report_over_cap(const std::string& path);

/// What the calling thread does with the files of one walk.
template <typename Prepared>
class StoreVisitor {
 public:
  virtual ~StoreVisitor() = default;
  /// Whether the walk takes the file `name` (timestamp `time`, in range) of
  /// the account directory `dir_path`; asked before it counts toward the
  /// entry cap.
  virtual bool wants(const std::string& dir_path, std::string_view name, std::int64_t time) {
    (void)dir_path, (void)name, (void)time;
    return true;
  }
  /// What the workers made of one document, read from `path` in the account
  /// directory `dir` (its index in the walk's list); an error ends the walk.
  virtual Result<void> visit(std::size_t dir, const std::string& path, Prepared&& prepared) = 0;
  /// Every file the walk examined in directory `dir` has been visited or
  /// skipped; told for each directory the walk entered, in order.
  virtual void directory_done(std::size_t dir) { (void)dir; }
};

/// A step that reads each file with only the members `kept` names built and
/// turns its document into what the visitor takes by `prepare`, on the
/// thread that read it (`prepare` takes the document, or the file's path and
/// the document); the document is used up there, so its blocks are only
/// lent. Nothing is charged: the visitor is not to hold what it is given.
/// Each read claims room for its document until its outcome is taken.
template <typename Prepared, typename Prepare>
typename SnapshotReadPool<Prepared>::Step prepare_each(KeptMembers kept, Prepare prepare) {
  return [kept = std::move(kept), prepare](SnapshotFileReader& reader, const std::string& path,
                                           InFlightRoom& room) {
    ReadOutcome<Prepared> outcome;
    std::uint64_t charge = 0;
    // Only the kept members are built; the rest of the text is checked and
    // passed over, so a file gives the same outcome as a whole read.
    const TextAdmission admit = claim_room(room, 1, UNCLAIMED_TEXT);
    SnapshotFileResult read = kept.whole ? reader.read(path, admit, DocumentLife::UntilNextRead)
                                         : reader.read_members(path, kept.names, charge, admit,
                                                               DocumentLife::UntilNextRead);
    if (auto* document = std::get_if<json::Value>(&read)) {
      if constexpr (std::is_invocable_v<const Prepare&, const std::string&, json::Value&&>) {
        outcome.result.template emplace<Prepared>(prepare(path, keep_members(std::move(*document), kept)));
      } else {
        outcome.result.template emplace<Prepared>(prepare(keep_members(std::move(*document), kept)));
      }
      *document = json::Value();
      reader.end_lent();
    } else if (auto* error = std::get_if<Error>(&read)) {
      outcome.result = std::move(*error);
    } else {
      outcome.result = SnapshotOverCap{};
    }
    return outcome;
  };
}

/// One walk: files handed to the pool in the walk's order, their outcomes
/// taken back in that order. Not for use by two threads at once; the pool and
/// its workers end with the walk.
template <typename Prepared>
class StoreWalk {
 public:
  /// With `holds`, each document visited is charged against limits.heap_cap,
  /// which stops the walk, and the files being read share what is left of it;
  /// without, the files being read share READING_ROOM.
  StoreWalk(const ScanLimits& limits, bool holds, typename SnapshotReadPool<Prepared>::Step step,
            StoreVisitor<Prepared>& visitor)
      : limits_(limits),
        holds_(holds),
        pool_(limits.workers == 0 ? default_scan_workers() : limits.workers, std::move(step)),
        visitor_(visitor) {
    pool_.limit_in_flight(holds_ ? limits.heap_cap : READING_ROOM);
  }

  /// The files of the account directories `dirs` (as
  /// snapshot_account_directories lists them) whose timestamps t satisfy
  /// from <= t <= to and that the visitor wants. A directory that cannot be
  /// opened is passed over; one whose listing fails while being read ends the
  /// walk with that error once every file listed before has been taken.
  /// Unreadable and over-cap files are skipped with their events.
  Result<ScanStop> walk_directories(const std::vector<std::string>& dirs, std::int64_t from, std::int64_t to) {
    ScanStop stop = ScanStop::Finished;
    for (std::size_t i = 0; i < dirs.size() && stop == ScanStop::Finished; ++i) {
      auto walked = walk_account(i, dirs[i], from, to);
      if (!walked) return walked;
      stop = *walked;
    }
    if (stop == ScanStop::HeapCap) return stop;
    return finish(stop);
  }

  /// The files `paths`, as the files of one directory listing them in this
  /// order, without the entry cap.
  Result<ScanStop> walk_files(std::vector<std::string> paths) {
    entered_.push_back(Entered{0, UINT64_MAX});
    for (std::string& path : paths) {
      auto handed = hand_in(std::move(path));
      if (!handed || !*handed) return stopped(handed);
    }
    leave();
    return finish(ScanStop::Finished);
  }

 private:
  /// A directory entered and not yet done: the submission count after its
  /// last file (none while it is being listed).
  struct Entered {
    std::size_t dir;
    std::uint64_t end;
  };

  /// Takes the oldest outcome: its events, or what was made of its document
  /// to the visitor. False when its document would lift what the walk holds
  /// above the heap cap (the document is dropped).
  Result<bool> take() {
    ReadOutcome<Prepared> outcome = pool_.take();
    ++taken_;
    const std::size_t dir = entered_.front().dir;
    Result<bool> going = true;
    if (const auto* error = std::get_if<Error>(&outcome.result)) {
      report_read_error(outcome.path, *error);
    } else if (std::holds_alternative<SnapshotOverCap>(outcome.result)) {
      report_over_cap(outcome.path);
    } else {
      if (holds_) {
        retained_ = retained_ > UINT64_MAX - outcome.charge ? UINT64_MAX : retained_ + outcome.charge;
        if (retained_ > limits_.heap_cap) return false;
      }
      auto visited = visitor_.visit(dir, outcome.path, std::move(std::get<Prepared>(outcome.result)));
      if (!visited) going = std::unexpected(std::move(visited.error()));
    }
    retire();
    return going;
  }
  Result<bool> take_all() {
    while (!pool_.drained()) {
      auto taken = take();
      if (!taken || !*taken) return taken;
    }
    return true;
  }
  /// Hands one file in, first taking the oldest outcome when the pool is full.
  Result<bool> hand_in(std::string path) {
    if (pool_.full()) {
      auto taken = take();
      if (!taken || !*taken) return taken;
    }
    pool_.submit(std::move(path));
    ++submitted_;
    return true;
  }
  /// Takes everything handed in; the walk ended at `stop` unless the heap cap cuts it.
  Result<ScanStop> finish(ScanStop stop) {
    auto taken = take_all();
    if (!taken || !*taken) return stopped(taken);
    return stop;
  }
  /// A take that did not go on: its error, or the heap cap.
  static Result<ScanStop> stopped(const Result<bool>& taken) {
    if (!taken) return std::unexpected(taken.error());
    return ScanStop::HeapCap;
  }
  /// Tells the visitor of the directories, oldest first, whose files are all taken.
  void retire() {
    while (!entered_.empty() && entered_.front().end <= taken_) {
      visitor_.directory_done(entered_.front().dir);
      entered_.pop_front();
    }
  }
  /// The directory being walked (the last entered) has had all its files handed in.
  void leave() {
    entered_.back().end = submitted_;
    retire();
  }

  Result<ScanStop> walk_account(std::size_t index, const std::string& dir_path, std::int64_t from, std::int64_t to) {
    auto listing = DirectoryListing::open(dir_path);
    if (!listing) return ScanStop::Finished;
    entered_.push_back(Entered{index, UINT64_MAX});
    while (true) {
      const auto entry = listing->next();
      if (!entry) {
        leave();
        auto taken = take_all();
        if (!taken || !*taken) return stopped(taken);
        return std::unexpected(os_error(entry.error()));
      }
      if (!*entry) break;
      const auto timestamp = snapshot_file_timestamp(**entry);
      if (!timestamp || *timestamp < from || *timestamp > to) continue;
      if (!visitor_.wants(dir_path, **entry, *timestamp)) continue;
      if (examined_ >= limits_.entry_cap) {
        leave();
        return finish(ScanStop::EntryCap);
      }
      ++examined_;
      auto handed = hand_in(store_entry_path(dir_path, **entry));
      if (!handed || !*handed) return stopped(handed);
    }
    leave();
    return ScanStop::Finished;
  }

  const ScanLimits& limits_;
  bool holds_;
  SnapshotReadPool<Prepared> pool_;
  StoreVisitor<Prepared>& visitor_;
  std::uint64_t examined_ = 0;
  std::uint64_t submitted_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t retained_ = 0;  ///< charged to the documents visited, when the walk holds them
  std::deque<Entered> entered_;
};

/// Walks the files of `dirs` in range (see StoreWalk::walk_directories) and
/// reports the cap it stopped at (`one_account`: the cap is an error, after
/// everything examined was visited).
template <typename Prepared>
Result<void> walk_store(const std::vector<std::string>& dirs, bool one_account, std::int64_t from, std::int64_t to,
                        const ScanLimits& limits, bool holds, typename SnapshotReadPool<Prepared>::Step step,
                        StoreVisitor<Prepared>& visitor) {
  StoreWalk<Prepared> walk(limits, holds, std::move(step), visitor);
  const auto stop = walk.walk_directories(dirs, from, to);
  if (!stop) return std::unexpected(stop.error());
  return report_scan_cap(*stop, one_account, limits);
}

}  // namespace kvostats

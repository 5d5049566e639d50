#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <tuple>
#include <utility>
#include <vector>

#include "kvostats-core/base/directory_listing.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_read_pool.h"

namespace kvostats {
namespace {

/// Reads one file on a worker and keeps the members `kept` names.
SnapshotReadStep read_kept(const KeptMembers& kept) {
  return [&kept](SnapshotFileReader& reader, const std::string& path) {
    SnapshotOutcome outcome;
    outcome.result = reader.read(path);
    if (auto* document = std::get_if<json::Value>(&outcome.result)) {
      *document = keep_members(std::move(*document), kept);
    }
    return outcome;
  };
}

/// A file of the range whose first read gave a document: where it goes.
struct ListedSnapshot {
  SnapshotOrderKey key;
  std::size_t scan_order;
  std::string path;
};

/// Files handed to the pool in scan order, their outcomes taken back in that
/// order; each directory is done once its last examined file is taken.
struct ScanOrderWalk {
  std::int64_t from;
  std::int64_t to;
  const ScanLimits& limits;
  SnapshotReadPool& pool;
  const ScanOrderVisitor& visit;
  const DirectoryDone& done;
  std::uint64_t examined = 0;
  std::uint64_t submitted = 0;
  std::uint64_t taken = 0;
  /// A directory entered and not yet done: the submission count after its
  /// last file (none while it is being listed).
  struct Entered {
    std::size_t dir;
    std::uint64_t end;
  };
  std::deque<Entered> entered;

  /// Takes the oldest outcome: its events, or its document to the visitor.
  Result<void> take() {
    SnapshotOutcome outcome = pool.take();
    ++taken;
    const std::size_t dir = entered.front().dir;
    Result<void> visited;
    if (!report_unread_snapshot(outcome.path, outcome.result)) {
      visited = visit(dir, outcome.path, std::move(std::get<json::Value>(outcome.result)));
    }
    retire();
    return visited;
  }
  Result<void> take_all() {
    while (!pool.drained()) {
      if (auto taken_one = take(); !taken_one) return taken_one;
    }
    return {};
  }
  /// Tells `done` of the directories, oldest first, whose files are all taken.
  void retire() {
    while (!entered.empty() && entered.front().end <= taken) {
      done(entered.front().dir);
      entered.pop_front();
    }
  }
  void leave(Entered& dir) {
    dir.end = submitted;
    retire();
  }

  /// Hands in the files of one account directory in range, as the scan does.
  Result<ScanStop> walk_account(std::size_t index, const std::string& dir_path) {
    auto listing = DirectoryListing::open(dir_path);
    if (!listing) return ScanStop::Finished;
    Entered& dir = entered.emplace_back(Entered{index, UINT64_MAX});
    const std::string prefix = dir_path + "/";
    while (true) {
      const auto entry = listing->next();
      if (!entry) {
        leave(dir);
        if (auto taken_all = take_all(); !taken_all) return std::unexpected(std::move(taken_all.error()));
        return std::unexpected(os_error(entry.error()));
      }
      if (!*entry) break;
      const auto timestamp = snapshot_file_timestamp(**entry);
      if (!timestamp || *timestamp < from || *timestamp > to) continue;
      if (examined >= limits.entry_cap) {
        leave(dir);
        if (auto taken_all = take_all(); !taken_all) return std::unexpected(std::move(taken_all.error()));
        return ScanStop::EntryCap;
      }
      ++examined;
      if (pool.full()) {
        if (auto taken_one = take(); !taken_one) return std::unexpected(std::move(taken_one.error()));
      }
      pool.submit(prefix + std::string(**entry));
      ++submitted;
    }
    leave(dir);
    return ScanStop::Finished;
  }
};

std::size_t worker_count(const ScanLimits& limits) {
  return limits.workers == 0 ? default_scan_workers() : limits.workers;
}

/// The files of the range that gave a document, in result order.
Result<std::vector<ListedSnapshot>> list_in_order(std::optional<std::uint32_t> uid, std::int64_t from,
                                                  std::int64_t to, std::string_view root,
                                                  const ScanLimits& limits) {
  auto dirs = snapshot_account_directories(uid, root);
  if (!dirs) return std::unexpected(std::move(dirs.error()));
  std::vector<ListedSnapshot> listed;
  const ScanOrderVisitor note_key = [&listed](std::size_t, const std::string& path, json::Value&& doc) {
    listed.push_back({snapshot_order_key(doc), listed.size(), path});
    return Result<void>();
  };
  const DirectoryDone nothing = [](std::size_t) {};
  if (auto walked = visit_in_scan_order(*dirs, uid.has_value(), from, to, note_key, nothing, limits,
                                        KeptMembers::only({"dump_time", "uid"}));
      !walked) {
    return std::unexpected(std::move(walked.error()));
  }
  std::sort(listed.begin(), listed.end(), [](const ListedSnapshot& a, const ListedSnapshot& b) {
    return std::tie(a.key, a.scan_order) < std::tie(b.key, b.scan_order);
  });
  return listed;
}

}  // namespace

Result<void> visit_in_scan_order(const std::vector<std::string>& dirs, bool one_account, std::int64_t from,
                                 std::int64_t to, const ScanOrderVisitor& visit, const DirectoryDone& done,
                                 const ScanLimits& limits, const KeptMembers& kept) {
  SnapshotReadPool pool(worker_count(limits), read_kept(kept));
  ScanOrderWalk walk{from, to, limits, pool, visit, done, 0, 0, 0, {}};
  ScanStop stop = ScanStop::Finished;
  for (std::size_t i = 0; i < dirs.size() && stop == ScanStop::Finished; ++i) {
    auto walked = walk.walk_account(i, dirs[i]);
    if (!walked) return std::unexpected(std::move(walked.error()));
    stop = *walked;
  }
  if (auto taken_all = walk.take_all(); !taken_all) return taken_all;
  return report_scan_cap(stop, one_account, limits);
}

Result<void> stream_snapshots(std::optional<std::uint32_t> uid, std::int64_t from, std::int64_t to,
                              const SnapshotVisitor& visit, std::string_view root, const ScanLimits& limits,
                              const KeptMembers& kept) {
  auto listed = list_in_order(uid, from, to, root, limits);
  if (!listed) return std::unexpected(std::move(listed.error()));
  SnapshotReadPool pool(worker_count(limits), read_kept(kept));
  auto visit_oldest = [&]() -> Result<void> {
    SnapshotOutcome outcome = pool.take();
    if (report_unread_snapshot(outcome.path, outcome.result)) return {};
    return visit(outcome.path, std::move(std::get<json::Value>(outcome.result)));
  };
  for (ListedSnapshot& file : *listed) {
    if (pool.full()) {
      if (auto visited = visit_oldest(); !visited) return visited;
    }
    pool.submit(std::move(file.path));
  }
  while (!pool.drained()) {
    if (auto visited = visit_oldest(); !visited) return visited;
  }
  return {};
}

}  // namespace kvostats

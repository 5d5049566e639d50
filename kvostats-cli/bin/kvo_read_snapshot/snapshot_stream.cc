#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_stream.h"

#include <algorithm>
#include <cstddef>
#include <tuple>
#include <utility>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/directory_listing.h"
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

/// The first pass: every file in range read once, in scan order, for its key.
struct KeyPass {
  std::int64_t from;
  std::int64_t to;
  const ScanLimits& limits;
  SnapshotReadPool& pool;
  std::vector<ListedSnapshot> listed;
  std::uint64_t examined = 0;
  std::size_t taken = 0;

  /// Takes the oldest outcome: its events, or its key.
  void take() {
    SnapshotOutcome outcome = pool.take();
    const std::size_t order = taken++;
    if (report_unread_snapshot(outcome.path, outcome.result)) return;
    listed.push_back({snapshot_order_key(std::get<json::Value>(outcome.result)), order, std::move(outcome.path)});
  }
  void take_all() {
    while (!pool.drained()) take();
  }

  /// Hands in the files of one account directory in range, as the scan does.
  Result<ScanStop> list_account(const std::string& dir_path) {
    auto listing = DirectoryListing::open(dir_path);
    if (!listing) return ScanStop::Finished;
    const std::string prefix = dir_path + "/";
    while (true) {
      const auto entry = listing->next();
      if (!entry) {
        take_all();
        return std::unexpected(os_error(entry.error()));
      }
      if (!*entry) return ScanStop::Finished;
      const auto timestamp = snapshot_file_timestamp(**entry);
      if (!timestamp || *timestamp < from || *timestamp > to) continue;
      if (examined >= limits.entry_cap) {
        take_all();
        return ScanStop::EntryCap;
      }
      ++examined;
      if (pool.full()) take();
      pool.submit(prefix + std::string(**entry));
    }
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
  const KeptMembers key_members = KeptMembers::only({"dump_time", "uid"});
  SnapshotReadPool pool(worker_count(limits), read_kept(key_members));
  KeyPass pass{from, to, limits, pool, {}};
  ScanStop stop = ScanStop::Finished;
  for (const std::string& dir : *dirs) {
    auto listed = pass.list_account(dir);
    if (!listed) return std::unexpected(std::move(listed.error()));
    stop = *listed;
    if (stop != ScanStop::Finished) break;
  }
  pass.take_all();
  if (auto reported = report_scan_cap(stop, uid.has_value(), limits); !reported) {
    return std::unexpected(std::move(reported.error()));
  }
  std::sort(pass.listed.begin(), pass.listed.end(), [](const ListedSnapshot& a, const ListedSnapshot& b) {
    return std::tie(a.key, a.scan_order) < std::tie(b.key, b.scan_order);
  });
  return std::move(pass.listed);
}

}  // namespace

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

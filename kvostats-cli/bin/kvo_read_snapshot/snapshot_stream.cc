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

/// Reads one file on a worker, keeps the members `kept` names and, with
/// `render`, turns the document into its text there.
SnapshotReadStep read_kept(const KeptMembers& kept, const SnapshotRenderer* render) {
  return [&kept, render](SnapshotFileReader& reader, const std::string& path) {
    SnapshotOutcome outcome;
    outcome.result = reader.read(path);
    if (auto* document = std::get_if<json::Value>(&outcome.result)) {
      *document = keep_members(std::move(*document), kept);
      if (render != nullptr) {
        outcome.text = (*render)(std::move(*document));
        *document = json::Value();
      }
    }
    return outcome;
  };
}

std::size_t worker_count(const ScanLimits& limits) {
  return limits.workers == 0 ? default_scan_workers() : limits.workers;
}

/// A file of the range whose first read gave a document: where it goes.
struct ListedSnapshot {
  SnapshotOrderKey key;
  std::size_t scan_order;
  std::string path;
};

/// The first pass: every file handed in read once, in scan order, for its key.
class KeyPass {
 public:
  explicit KeyPass(const ScanLimits& limits)
      : limits_(limits), pool_(worker_count(limits), read_kept(KEY_MEMBERS, nullptr)) {}

  void hand_in(std::string path) {
    if (pool_.full()) take();
    pool_.submit(std::move(path));
  }

  /// Hands in the files of one account directory in [from, to] that `filter`
  /// takes, as the scan does; stops at the entry cap.
  Result<ScanStop> list_account(const std::string& dir_path, std::int64_t from, std::int64_t to,
                                const SnapshotFileFilter& filter) {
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
      if (filter && !filter(dir_path, **entry, *timestamp)) continue;
      if (examined_ >= limits_.entry_cap) {
        take_all();
        return ScanStop::EntryCap;
      }
      ++examined_;
      hand_in(prefix + std::string(**entry));
    }
  }

  /// The files that gave a document, in result order.
  std::vector<ListedSnapshot> finish() {
    take_all();
    std::sort(listed_.begin(), listed_.end(), [](const ListedSnapshot& a, const ListedSnapshot& b) {
      return std::tie(a.key, a.scan_order) < std::tie(b.key, b.scan_order);
    });
    return std::move(listed_);
  }

 private:
  inline static const KeptMembers KEY_MEMBERS = KeptMembers::only({"dump_time", "uid"});

  /// Takes the oldest outcome: its events, or its key.
  void take() {
    SnapshotOutcome outcome = pool_.take();
    const std::size_t order = taken_++;
    if (report_unread_snapshot(outcome.path, outcome.result)) return;
    listed_.push_back({snapshot_order_key(std::get<json::Value>(outcome.result)), order, std::move(outcome.path)});
  }
  void take_all() {
    while (!pool_.drained()) take();
  }

  const ScanLimits& limits_;
  SnapshotReadPool pool_;
  std::vector<ListedSnapshot> listed_;
  std::uint64_t examined_ = 0;
  std::size_t taken_ = 0;
};

/// The files of the range that gave a document, in result order.
Result<std::vector<ListedSnapshot>> list_in_order(std::optional<std::uint32_t> uid, std::int64_t from,
                                                  std::int64_t to, std::string_view root,
                                                  const ScanLimits& limits, const SnapshotFileFilter& filter) {
  auto dirs = snapshot_account_directories(uid, root);
  if (!dirs) return std::unexpected(std::move(dirs.error()));
  KeyPass pass(limits);
  ScanStop stop = ScanStop::Finished;
  for (const std::string& dir : *dirs) {
    auto listed = pass.list_account(dir, from, to, filter);
    if (!listed) return std::unexpected(std::move(listed.error()));
    stop = *listed;
    if (stop != ScanStop::Finished) break;
  }
  std::vector<ListedSnapshot> listed = pass.finish();
  if (auto reported = report_scan_cap(stop, uid.has_value(), limits); !reported) {
    return std::unexpected(std::move(reported.error()));
  }
  return listed;
}

/// The second pass: the listed files read again in order by `step`, each
/// outcome that holds a document handed to `use` in that order.
template <typename Use>
Result<void> read_in_order(std::vector<ListedSnapshot>&& listed, SnapshotReadStep step, const ScanLimits& limits,
                           const Use& use) {
  SnapshotReadPool pool(worker_count(limits), std::move(step));
  auto use_oldest = [&]() -> Result<void> {
    SnapshotOutcome outcome = pool.take();
    if (report_unread_snapshot(outcome.path, outcome.result)) return {};
    return use(outcome);
  };
  for (ListedSnapshot& file : listed) {
    if (pool.full()) {
      if (auto used = use_oldest(); !used) return used;
    }
    pool.submit(std::move(file.path));
  }
  while (!pool.drained()) {
    if (auto used = use_oldest(); !used) return used;
  }
  return {};
}

Result<void> read_rendered(std::vector<ListedSnapshot>&& listed, const RenderedStream& stream,
                           const ScanLimits& limits, const KeptMembers& kept) {
  return read_in_order(std::move(listed), read_kept(kept, &stream.render), limits,
                       [&stream](SnapshotOutcome& outcome) { return stream.visit(outcome.path, std::move(outcome.text)); });
}

}  // namespace

Result<void> stream_snapshots(std::optional<std::uint32_t> uid, std::int64_t from, std::int64_t to,
                              const SnapshotVisitor& visit, std::string_view root, const ScanLimits& limits,
                              const KeptMembers& kept) {
  auto listed = list_in_order(uid, from, to, root, limits, nullptr);
  if (!listed) return std::unexpected(std::move(listed.error()));
  return read_in_order(std::move(*listed), read_kept(kept, nullptr), limits, [&visit](SnapshotOutcome& outcome) {
    return visit(outcome.path, std::move(std::get<json::Value>(outcome.result)));
  });
}

Result<void> stream_rendered_snapshots(std::optional<std::uint32_t> uid, std::int64_t from, std::int64_t to,
                                       const RenderedStream& stream, std::string_view root,
                                       const ScanLimits& limits, const KeptMembers& kept) {
  auto listed = list_in_order(uid, from, to, root, limits, stream.take);
  if (!listed) return std::unexpected(std::move(listed.error()));
  return read_rendered(std::move(*listed), stream, limits, kept);
}

Result<void> stream_rendered_files(std::vector<std::string> paths, const RenderedStream& stream,
                                   const ScanLimits& limits, const KeptMembers& kept) {
  KeyPass pass(limits);
  for (std::string& path : paths) pass.hand_in(std::move(path));
  return read_rendered(pass.finish(), stream, limits, kept);
}

}  // namespace kvostats

#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <tuple>
#include <utility>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_read_pool.h"
#include "kvostats-core/base/directory_listing.h"

namespace kvostats {
namespace {

/// Reads one file on a worker, keeps the members `kept` names and, with
/// `render`, turns the document into its text there, with `prepare` into
/// what the visitor takes.
SnapshotReadStep read_kept(const KeptMembers& kept, const SnapshotRenderer* render,
                           const SnapshotPreparer* prepare = nullptr) {
  return [&kept, render, prepare](SnapshotFileReader& reader, const std::string& path, InFlightRoom&) {
    SnapshotOutcome outcome;
    // A document turned into its text or prepared here is used up before the
    // worker reads its next file, so its blocks are only lent.
    const DocumentLife life =
        render != nullptr || prepare != nullptr ? DocumentLife::UntilNextRead : DocumentLife::Owned;
    // Only the kept members are built; the rest of the text is checked and
    // passed over, so a file gives the same outcome as a whole read.
    outcome.result =
        kept.whole ? reader.read(path, {}, life) : reader.read_members(path, kept.names, outcome.charge, {}, life);
    if (auto* document = std::get_if<json::Value>(&outcome.result)) {
      *document = keep_members(std::move(*document), kept);
      if (render != nullptr) {
        outcome.text = (*render)(std::move(*document));
        *document = json::Value();
      } else if (prepare != nullptr) {
        outcome.prepared = (*prepare)(std::move(*document));
        *document = json::Value();
      }
    }
    return outcome;
  };
}

std::size_t worker_count(const ScanLimits& limits) {
  return limits.workers == 0 ? default_scan_workers() : limits.workers;
}

/// Receives the outcome of one file that gave a document, with the index of its directory.
using OutcomeVisitor = std::function<Result<void>(std::size_t dir, SnapshotOutcome& outcome)>;

/// Hands the document of each outcome to `visit`.
OutcomeVisitor documents_to(const ScanOrderVisitor& visit) {
  return [&visit](std::size_t dir, SnapshotOutcome& outcome) {
    return visit(dir, outcome.path, std::move(std::get<json::Value>(outcome.result)));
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
  const OutcomeVisitor& visit;
  const DirectoryDone& done;
  const SnapshotFileFilter& filter;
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
      visited = visit(dir, outcome);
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
      if (done) done(entered.front().dir);
      entered.pop_front();
    }
  }
  /// The directory being walked (the last entered) has had all its files handed in.
  void leave() {
    entered.back().end = submitted;
    retire();
  }
  Result<void> hand_in(std::string path) {
    if (pool.full()) {
      if (auto taken_one = take(); !taken_one) return taken_one;
    }
    pool.submit(std::move(path));
    ++submitted;
    return {};
  }

  /// Hands in the files of one account directory in range that `filter`
  /// takes, as the scan does.
  Result<ScanStop> walk_account(std::size_t index, const std::string& dir_path) {
    auto listing = DirectoryListing::open(dir_path);
    if (!listing) return ScanStop::Finished;
    entered.push_back(Entered{index, UINT64_MAX});
    while (true) {
      const auto entry = listing->next();
      if (!entry) {
        leave();
        if (auto taken_all = take_all(); !taken_all) return std::unexpected(std::move(taken_all.error()));
        return std::unexpected(os_error(entry.error()));
      }
      if (!*entry) break;
      const auto timestamp = snapshot_file_timestamp(**entry);
      if (!timestamp || *timestamp < from || *timestamp > to) continue;
      if (filter && !filter(dir_path, **entry, *timestamp)) continue;
      if (examined >= limits.entry_cap) {
        leave();
        if (auto taken_all = take_all(); !taken_all) return std::unexpected(std::move(taken_all.error()));
        return ScanStop::EntryCap;
      }
      ++examined;
      if (auto handed = hand_in(store_entry_path(dir_path, **entry)); !handed) {
        return std::unexpected(std::move(handed.error()));
      }
    }
    leave();
    return ScanStop::Finished;
  }

  /// Hands in `paths` as the files of one directory, without the entry cap.
  Result<void> walk_files(std::vector<std::string>&& paths) {
    entered.push_back(Entered{0, UINT64_MAX});
    for (std::string& path : paths) {
      if (auto handed = hand_in(std::move(path)); !handed) return handed;
    }
    leave();
    return take_all();
  }
};

/// The members a first pass reads for the order key.
const KeptMembers& key_members() {
  static const KeptMembers members = KeptMembers::only({"dump_time", "uid"});
  return members;
}

/// Collects the order key of each document a first pass visits.
struct KeyList {
  std::vector<ListedSnapshot> listed;
  ScanOrderVisitor note() {
    return [this](std::size_t, const std::string& path, json::Value&& doc) {
      listed.push_back({snapshot_order_key(doc), listed.size(), path});
      return Result<void>();
    };
  }
  /// The files that gave a document, in result order.
  std::vector<ListedSnapshot> sorted() {
    std::sort(listed.begin(), listed.end(), [](const ListedSnapshot& a, const ListedSnapshot& b) {
      return std::tie(a.key, a.scan_order) < std::tie(b.key, b.scan_order);
    });
    return std::move(listed);
  }
};

Result<void> walk_directories(const std::vector<std::string>& dirs, bool one_account, std::int64_t from,
                              std::int64_t to, const OutcomeVisitor& visit, const DirectoryDone& done,
                              const ScanLimits& limits, SnapshotReadStep step, const SnapshotFileFilter& filter) {
  SnapshotReadPool pool(worker_count(limits), std::move(step));
  ScanOrderWalk walk{from, to, limits, pool, visit, done, filter, 0, 0, 0, {}};
  ScanStop stop = ScanStop::Finished;
  for (std::size_t i = 0; i < dirs.size() && stop == ScanStop::Finished; ++i) {
    auto walked = walk.walk_account(i, dirs[i]);
    if (!walked) return std::unexpected(std::move(walked.error()));
    stop = *walked;
  }
  if (auto taken_all = walk.take_all(); !taken_all) return taken_all;
  return report_scan_cap(stop, one_account, limits);
}

/// The files of the range that gave a document, in result order.
Result<std::vector<ListedSnapshot>> list_in_order(std::optional<std::uint32_t> uid, std::int64_t from,
                                                  std::int64_t to, std::string_view root,
                                                  const ScanLimits& limits, const SnapshotFileFilter& filter) {
  auto dirs = snapshot_account_directories(uid, root);
  if (!dirs) return std::unexpected(std::move(dirs.error()));
  KeyList keys;
  const ScanOrderVisitor note = keys.note();
  if (auto walked = walk_directories(*dirs, uid.has_value(), from, to, documents_to(note), nullptr, limits,
                                     read_kept(key_members(), nullptr), filter);
      !walked) {
    return std::unexpected(std::move(walked.error()));
  }
  return keys.sorted();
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

Result<void> visit_in_scan_order(const std::vector<std::string>& dirs, bool one_account, std::int64_t from,
                                 std::int64_t to, const ScanOrderVisitor& visit, const DirectoryDone& done,
                                 const ScanLimits& limits, const KeptMembers& kept) {
  return walk_directories(dirs, one_account, from, to, documents_to(visit), done, limits, read_kept(kept, nullptr),
                          nullptr);
}

Result<void> visit_prepared_in_scan_order(const std::vector<std::string>& dirs, bool one_account, std::int64_t from,
                                          std::int64_t to, const SnapshotPreparer& prepare,
                                          const PreparedScanOrderVisitor& visit, const DirectoryDone& done,
                                          const ScanLimits& limits, const KeptMembers& kept) {
  const OutcomeVisitor prepared = [&visit](std::size_t dir, SnapshotOutcome& outcome) {
    return visit(dir, outcome.path, std::move(outcome.prepared));
  };
  return walk_directories(dirs, one_account, from, to, prepared, done, limits, read_kept(kept, nullptr, &prepare),
                          nullptr);
}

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
  KeyList keys;
  SnapshotReadPool pool(worker_count(limits), read_kept(key_members(), nullptr));
  const ScanOrderVisitor note = keys.note();
  const OutcomeVisitor note_documents = documents_to(note);
  const DirectoryDone nothing;
  const SnapshotFileFilter every_file;
  ScanOrderWalk walk{0, 0, limits, pool, note_documents, nothing, every_file, 0, 0, 0, {}};
  if (auto walked = walk.walk_files(std::move(paths)); !walked) return walked;
  return read_rendered(keys.sorted(), stream, limits, kept);
}

}  // namespace kvostats

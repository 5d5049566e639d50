#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_stream.h"

#include <algorithm>
#include <limits>
#include <queue>
#include <tuple>
#include <utility>
#include <vector>

#include "kvostats-core/base/decimal.h"
#include "kvostats-core/base/directory_listing.h"
#include "kvostats-core/base/os_error.h"

namespace kvostats {
namespace {

/// A file of the range whose first read gave a document: where it goes.
struct ListedSnapshot {
  SnapshotOrderKey key;
  std::size_t scan_order;
  std::string path;
};

/// The first walk: the order key of each document, read with only the two
/// members it is made of.
SnapshotReadPool<SnapshotOrderKey>::Step read_order_key() {
  return prepare_each<SnapshotOrderKey>(KeptMembers::only({"dump_time", "uid"}),
                                        [](json::Value&& document) { return snapshot_order_key(document); });
}

/// Collects the order key of each document the first walk visits, of the
/// files the stream takes.
class KeyList final : public StoreVisitor<SnapshotOrderKey> {
 public:
  explicit KeyList(const SnapshotFileFilter& take) : take_(take) {}

  bool wants(const std::string& dir_path, std::string_view name, std::int64_t time) override {
    return !take_ || take_(dir_path, name, time);
  }
  Result<void> visit(std::size_t, const std::string& path, SnapshotOrderKey&& key) override {
    listed_.push_back({key, listed_.size(), path});
    return {};
  }
  /// The files that gave a document, in result order.
  std::vector<std::string> sorted() {
    std::sort(listed_.begin(), listed_.end(), [](const ListedSnapshot& a, const ListedSnapshot& b) {
      return std::tie(a.key, a.scan_order) < std::tie(b.key, b.scan_order);
    });
    std::vector<std::string> paths;
    paths.reserve(listed_.size());
    for (ListedSnapshot& file : listed_) paths.push_back(std::move(file.path));
    return paths;
  }

 private:
  const SnapshotFileFilter& take_;
  std::vector<ListedSnapshot> listed_;
};

/// Hands each text of the second walk to the stream's visitor.
class TextsTo final : public StoreVisitor<std::string> {
 public:
  explicit TextsTo(const RenderedSnapshotVisitor& visit) : visit_(visit) {}
  Result<void> visit(std::size_t, const std::string& path, std::string&& text) override {
    return visit_(path, std::move(text));
  }

 private:
  const RenderedSnapshotVisitor& visit_;
};

/// The second walk: the listed files read again in order, each rendered on
/// the worker that read it.
Result<void> print_in_order(std::vector<std::string>&& paths, const RenderedStream& stream,
                            const ScanLimits& limits, const KeptMembers& kept) {
  TextsTo texts(stream.visit);
  StoreWalk<std::string> walk(limits, false, prepare_each<std::string>(kept, stream.render), texts);
  auto walked = walk.walk_files(std::move(paths));
  if (!walked) return std::unexpected(std::move(walked.error()));
  return {};
}

/// A file of the store by when it was named: time, uid, path.
using NamedFile = std::tuple<std::int64_t, std::uint64_t, std::string>;

/// The `cap` earliest files offered, and what is known of the rest.
class EarliestFiles {
 public:
  explicit EarliestFiles(std::uint64_t cap) : cap_(cap) {}

  void offer(NamedFile&& file) {
    if (kept_.size() < cap_) {
      kept_.push(std::move(file));
      return;
    }
    if (!kept_.empty() && file < kept_.top()) {
      left_out(kept_.top());
      kept_.pop();
      kept_.push(std::move(file));
      return;
    }
    left_out(file);
  }
  const StreamBacklog& backlog() const { return backlog_; }
  /// The paths kept, earliest first.
  std::vector<std::string> paths() && {
    std::vector<std::string> paths;
    paths.reserve(kept_.size());
    while (!kept_.empty()) {
      paths.push_back(std::get<2>(kept_.top()));
      kept_.pop();
    }
    std::reverse(paths.begin(), paths.end());
    return paths;
  }

 private:
  void left_out(const NamedFile& file) {
    backlog_.resume = backlog_.remaining == 0 ? std::get<0>(file) : std::min(backlog_.resume, std::get<0>(file));
    ++backlog_.remaining;
  }

  std::uint64_t cap_;
  std::priority_queue<NamedFile> kept_;  ///< the latest kept on top
  StreamBacklog backlog_;
};

/// Offers the files of the account directory `dir` in [from, to] that the
/// stream takes; a listing that fails while being read is an error.
Result<void> offer_account(const std::string& dir, std::int64_t from, std::int64_t to, const RenderedStream& stream,
                           EarliestFiles& files) {
  auto listing = DirectoryListing::open(dir);
  if (!listing) return {};
  const auto uid = parse_unsigned(store_entry_name(dir), std::numeric_limits<std::uint32_t>::max()).value_or(0);
  while (true) {
    const auto entry = listing->next();
    if (!entry) return std::unexpected(os_error(entry.error()));
    if (!*entry) return {};
    const auto time = snapshot_file_timestamp(**entry);
    if (!time || *time < from || *time > to) continue;
    if (stream.take && !stream.take(dir, **entry, *time)) continue;
    files.offer({*time, uid, store_entry_path(dir, **entry)});
  }
}

}  // namespace

Result<StreamBacklog> stream_earliest_snapshots(std::optional<std::uint32_t> uid, std::int64_t from, std::int64_t to,
                                                const RenderedStream& stream, std::string_view root,
                                                const ScanLimits& limits, const KeptMembers& kept) {
  auto dirs = snapshot_account_directories(uid, root);
  if (!dirs) return std::unexpected(std::move(dirs.error()));
  EarliestFiles files(limits.entry_cap);
  for (const std::string& dir : *dirs) {
    if (auto offered = offer_account(dir, from, to, stream, files); !offered) {
      return std::unexpected(std::move(offered.error()));
    }
  }
  const StreamBacklog backlog = files.backlog();
  if (auto printed = stream_rendered_files(std::move(files).paths(), stream, limits, kept); !printed) {
    return std::unexpected(std::move(printed.error()));
  }
  return backlog;
}

Result<void> stream_rendered_snapshots(std::optional<std::uint32_t> uid, std::int64_t from, std::int64_t to,
                                       const RenderedStream& stream, std::string_view root,
                                       const ScanLimits& limits, const KeptMembers& kept) {
  auto dirs = snapshot_account_directories(uid, root);
  if (!dirs) return std::unexpected(std::move(dirs.error()));
  KeyList keys(stream.take);
  if (auto walked = walk_store<SnapshotOrderKey>(*dirs, uid.has_value(), from, to, limits, false, read_order_key(),
                                                 keys);
      !walked) {
    return walked;
  }
  return print_in_order(keys.sorted(), stream, limits, kept);
}

Result<void> stream_rendered_files(std::vector<std::string> paths, const RenderedStream& stream,
                                   const ScanLimits& limits, const KeptMembers& kept) {
  KeyList keys(stream.take);
  StoreWalk<SnapshotOrderKey> walk(limits, false, read_order_key(), keys);
  if (auto walked = walk.walk_files(std::move(paths)); !walked) return std::unexpected(std::move(walked.error()));
  return print_in_order(keys.sorted(), stream, limits, kept);
}

}  // namespace kvostats

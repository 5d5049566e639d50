#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_stream.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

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

}  // namespace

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

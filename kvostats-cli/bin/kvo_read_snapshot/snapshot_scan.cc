#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_scan.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace kvostats {
namespace {

/// The outcome of a read that gave no document.
template <typename Prepared>
ReadOutcome<Prepared> unread(SnapshotFileResult&& read) {
  ReadOutcome<Prepared> outcome;
  if (auto* error = std::get_if<Error>(&read)) {
    outcome.result = std::move(*error);
  } else {
    outcome.result = SnapshotOverCap{};
  }
  return outcome;
}

/// One file read on a worker, holding only `kept`, charged as `kept` says.
SnapshotReadPool<json::Value>::Step read_kept(const KeptMembers& kept) {
  return [&kept](SnapshotFileReader& reader, const std::string& path, InFlightRoom& room) {
    ReadOutcome<json::Value> outcome;
    // Only the kept members are built; the estimate comes from the parse.
    SnapshotFileResult read = kept.whole ? reader.read(path, claim_room(room, 1))
                                         : reader.read_members(path, kept.names, outcome.charge, claim_room(room, 1));
    auto* document = std::get_if<json::Value>(&read);
    if (document == nullptr) return unread<json::Value>(std::move(read));
    if (kept.whole || kept.charged_as_kept) outcome.charge = retained_size_estimate(*document);
    outcome.result = std::move(*document);
    return outcome;
  };
}

/// One file read on a worker, charged whole and turned into its text there.
/// A rendered document holds its document and up to its estimate of text at
/// once, and claims twice. It is mostly used up here, before the worker
/// reads its next file: its blocks are only lent, and what stays is copied.
SnapshotReadPool<RenderedSnapshot>::Step read_rendered(const BoundedRenderer& render) {
  return [&render](SnapshotFileReader& reader, const std::string& path, InFlightRoom& room) {
    ReadOutcome<RenderedSnapshot> outcome;
    SnapshotFileResult read = reader.read(path, claim_room(room, 2), DocumentLife::UntilNextRead);
    auto* document = std::get_if<json::Value>(&read);
    if (document == nullptr) return unread<RenderedSnapshot>(std::move(read));
    outcome.charge = retained_size_estimate(*document);
    const SnapshotOrderKey key = snapshot_order_key(*document);
    std::optional<std::string> text = render(*document, outcome.charge);
    if (text) {
      outcome.result = RenderedSnapshot{key, std::move(text), json::Value()};
    } else {
      // Not rendered here: the whole document goes on to the scan.
      outcome.result = RenderedSnapshot{key, std::nullopt, json::Value(std::as_const(*document))};
    }
    return outcome;
  };
}

/// Orders items by their key; equal keys keep their order.
template <typename Item, typename KeyOf>
void sort_by_key(std::vector<Item>& items, const KeyOf& key_of) {
  struct Keyed {
    SnapshotOrderKey key;
    std::size_t index;
    auto operator<=>(const Keyed&) const = default;
  };
  std::vector<Keyed> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keys.push_back({key_of(items[i]), i});
  // The index as last key makes the order stable.
  std::sort(keys.begin(), keys.end());
  std::vector<Item> sorted;
  sorted.reserve(items.size());
  for (const Keyed& k : keys) sorted.push_back(std::move(items[k.index]));
  items = std::move(sorted);
}

/// Holds every item the walk gives, in walk order.
template <typename Item>
class HeldList final : public StoreVisitor<Item> {
 public:
  Result<void> visit(std::size_t, const std::string&, Item&& item) override {
    items.push_back(std::move(item));
    return {};
  }
  std::vector<Item> items;
};

/// One held scan: the walk, its caps reported, its items sorted.
template <typename Item, typename KeyOf>
Result<std::vector<Item>> scan_held(std::optional<std::uint32_t> uid, std::int64_t from, std::int64_t to,
                                    std::string_view root, const ScanLimits& limits,
                                    typename SnapshotReadPool<Item>::Step step, const KeyOf& key_of) {
  auto dirs = snapshot_account_directories(uid, root);
  if (!dirs) return std::unexpected(std::move(dirs.error()));
  HeldList<Item> held;
  if (auto walked = walk_store<Item>(*dirs, uid.has_value(), from, to, limits, true, std::move(step), held);
      !walked) {
    return std::unexpected(std::move(walked.error()));
  }
  sort_by_key(held.items, key_of);
  return std::move(held.items);
}

}  // namespace

Result<SnapshotList> scan_snapshots(std::optional<std::uint32_t> uid, std::int64_t from,
                                    std::int64_t to, std::string_view root,
                                    const ScanLimits& limits, const KeptMembers& kept) {
  return scan_held<json::Value>(uid, from, to, root, limits, read_kept(kept),
                                [](const json::Value& document) { return snapshot_order_key(document); });
}

Result<RenderedSnapshotList> scan_rendered_snapshots(std::optional<std::uint32_t> uid, std::int64_t from,
                                                     std::int64_t to, const BoundedRenderer& render,
                                                     std::string_view root, const ScanLimits& limits) {
  return scan_held<RenderedSnapshot>(uid, from, to, root, limits, read_rendered(render),
                                     [](const RenderedSnapshot& snapshot) { return snapshot.key; });
}

}  // namespace kvostats

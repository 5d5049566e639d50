#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/diagnostics.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_file.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_read_pool.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_int.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_uid.h"
#include "kvostats-core/base/decimal.h"
#include "kvostats-core/base/directory_listing.h"
#include "kvostats-core/base/os_error.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

/// What every value, and every object member on top of its value, is charged.
constexpr std::uint64_t VALUE_CHARGE = RETAINED_VALUE_CHARGE;
/// Most estimate one byte of JSON text can be charged: a one-character value
/// with its comma is charged 32, and no other text is charged more per byte.
constexpr std::uint64_t MAX_CHARGE_PER_TEXT_BYTE = 16;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

/// The account directories of an all-accounts scan, in listing order.
/// The whole listing is taken before any of them is opened.
Result<std::vector<std::string>> account_directories(std::string_view root) {
  const std::string root_path(root);
  auto listing = DirectoryListing::open(root_path);
  if (!listing) {
    return std::unexpected(Error("Failed to read " + utf8_lossy(root)).caused_by(os_error_text(listing.error())));
  }
  std::vector<std::string> dirs;
  while (true) {
    const auto entry = listing->next();
    // A listing that fails part-way ends there; what was listed is kept.
    if (!entry || !*entry) break;
    if (!is_account_directory_name(**entry)) continue;
    std::string path = store_entry_path(root, **entry);
    if (is_directory(path)) dirs.push_back(std::move(path));
  }
  return dirs;
}

using Stop = ScanStop;

/// What one scan has gathered so far; the pool reads the files handed in.
/// The files being read claim room for the most estimate their documents can
/// add (see read_prepared) out of what the documents taken leave of the heap
/// cap (the pool counts both), so that the documents held, taken or not, stay
/// within it beside the oldest file, which is always read.
struct ScanState {
  std::int64_t from;
  std::int64_t to;
  const ScanLimits& limits;
  SnapshotReadPool& pool;
  /// Takes an accepted document's outcome.
  const std::function<void(SnapshotOutcome&&)>& accept;
  std::uint64_t examined = 0;
  std::uint64_t retained = 0;
};

/// One file read and prepared on a worker: charged whole, holding only
/// `kept` and, with `render`, turned into its text, the document keeping only
/// the members it is ordered by. Before its text is parsed the read claims
/// room for the most estimate that text can be charged; a rendered document
/// holds its document and up to its estimate of text at once, and claims twice.
SnapshotOutcome read_prepared(SnapshotFileReader& reader, const std::string& path, InFlightRoom& room,
                              const KeptMembers& kept, const BoundedRenderer* render) {
  const TextAdmission admit = [&room, render](std::uint64_t text_bytes) {
    const std::uint64_t most = MAX_CHARGE_PER_TEXT_BYTE * text_bytes + VALUE_CHARGE;
    return room.claim(render != nullptr ? 2 * most : most);
  };
  SnapshotOutcome outcome;
  if (!kept.whole) {
    // Only the kept members are built; the estimate comes from the parse.
    outcome.result = reader.read_members(path, kept.names, outcome.charge, admit);
    return outcome;
  }
  // A document to be rendered is mostly used up here, before the worker
  // reads its next file: its blocks are only lent, and what stays is copied.
  outcome.result = reader.read(path, admit, render != nullptr ? DocumentLife::UntilNextRead : DocumentLife::Owned);
  if (auto* document = std::get_if<json::Value>(&outcome.result)) {
    outcome.charge = retained_size_estimate(*document);
    std::optional<std::string> text;
    if (render != nullptr) text = (*render)(*document, outcome.charge);
    if (text) {
      // Only the two members the scan orders by are copied.
      std::vector<json::Member> key_members;
      for (const std::string_view name : {"dump_time", "uid"}) {
        if (const json::Value* value = document->find(name)) key_members.emplace_back(name, *value);
      }
      json::Value key = document->is_object() ? json::Value::object(std::move(key_members)) : json::Value();
      outcome.text = std::move(*text);
      outcome.rendered = true;
      *document = std::move(key);
    } else if (render != nullptr) {
      // Not rendered here: the whole document goes on to the scan.
      *document = json::Value(std::as_const(*document));
    }
  }
  return outcome;
}

/// Takes the oldest file's outcome into the state; false when its document
/// would lift the retained estimate above the heap cap (the document is dropped).
bool take_snapshot(ScanState& state) {
  SnapshotOutcome outcome = state.pool.take();
  if (report_unread_snapshot(outcome.path, outcome.result)) return true;
  state.retained = saturating_add(state.retained, outcome.charge);
  if (state.retained > state.limits.heap_cap) return false;
  state.accept(std::move(outcome));
  return true;
}

/// Takes every file handed in; false when one of them hits the heap cap.
bool take_all(ScanState& state) {
  while (!state.pool.drained()) {
    if (!take_snapshot(state)) return false;
  }
  return true;
}

/// Hands one file to the pool, first taking the oldest outcome while the
/// pool is full; false when one of them hits the heap cap.
bool hand_in(ScanState& state, std::string path) {
  while (state.pool.full()) {
    if (!take_snapshot(state)) return false;
  }
  state.pool.submit(std::move(path));
  return true;
}

/// Hands in the snapshot files of one account directory whose timestamps are
/// in range. A directory that cannot be opened is passed over; one whose
/// listing fails while being read ends the scan with that error, unless a
/// file listed before the failure hits the heap cap.
Result<Stop> scan_account(ScanState& state, const std::string& dir_path) {
  auto listing = DirectoryListing::open(dir_path);
  if (!listing) return Stop::Finished;
  while (true) {
    const auto entry = listing->next();
    if (!entry) {
      if (!take_all(state)) return Stop::HeapCap;
      return std::unexpected(os_error(entry.error()));
    }
    if (!*entry) return Stop::Finished;
    const auto timestamp = snapshot_file_timestamp(**entry);
    if (!timestamp || *timestamp < state.from || *timestamp > state.to) continue;
    if (state.examined >= state.limits.entry_cap) return take_all(state) ? Stop::EntryCap : Stop::HeapCap;
    ++state.examined;
    if (!hand_in(state, store_entry_path(dir_path, **entry))) return Stop::HeapCap;
  }
}

/// Reads the account directories in order, each accepted document's outcome
/// to `accept`. The pool and its workers end with this call, whatever way it ends.
Result<Stop> read_directories(const std::vector<std::string>& dirs, std::int64_t from, std::int64_t to,
                              const ScanLimits& limits, const KeptMembers& kept, const BoundedRenderer* render,
                              const std::function<void(SnapshotOutcome&&)>& accept) {
  const std::size_t workers = limits.workers == 0 ? default_scan_workers() : limits.workers;
  SnapshotReadPool pool(workers,
                        [&kept, render](SnapshotFileReader& reader, const std::string& path, InFlightRoom& room) {
                          return read_prepared(reader, path, room, kept, render);
                        });
  pool.limit_in_flight(limits.heap_cap);
  ScanState state{from, to, limits, pool, accept, 0, 0};
  for (const std::string& dir : dirs) {
    const auto result = scan_account(state, dir);
    if (!result || *result != Stop::Finished) return result;
  }
  return take_all(state) ? Stop::Finished : Stop::HeapCap;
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

/// One scan: the accepted outcomes to `accept`, the caps reported.
Result<void> scan_store(std::optional<std::uint32_t> uid, std::int64_t from, std::int64_t to, std::string_view root,
                        const ScanLimits& limits, const KeptMembers& kept, const BoundedRenderer* render,
                        const std::function<void(SnapshotOutcome&&)>& accept) {
  auto dirs = snapshot_account_directories(uid, root);
  if (!dirs) return std::unexpected(std::move(dirs.error()));
  const auto read = read_directories(*dirs, from, to, limits, kept, render, accept);
  if (!read) return std::unexpected(read.error());
  return report_scan_cap(*read, uid.has_value(), limits);
}

}  // namespace

json::Value keep_members(json::Value document, const KeptMembers& kept) {
  if (kept.whole) return document;
  if (!document.is_object()) return json::Value();
  std::vector<json::Member> members;
  for (const std::string_view name : kept.names) {
    if (json::Value* value = document.find(name)) members.emplace_back(name, std::move(*value));
  }
  return json::Value::object(std::move(members));
}

bool report_unread_snapshot(const std::string& path, const SnapshotFileResult& result) {
  if (const auto* error = std::get_if<Error>(&result)) {
    KVO_EVENT(Level::Debug, READER_TARGET, "Failed to read snapshot " + utf8_lossy(path) + ": " + error->message);
    return true;
  }
  if (std::holds_alternative<SnapshotOverCap>(result)) {
    KVO_EVENT(Level::Warn, READER_TARGET,
              "snapshot " + utf8_lossy(path) + " exceeds the per-file " + std::to_string(PER_FILE_DECOMPRESSED_CAP) +
                  "-byte decompressed-size cap; skipped (detail omitted from this result)");
    return true;
  }
  return false;
}

SnapshotOrderKey snapshot_order_key(const json::Value& document) {
  return {snapshot_int_member(document, "dump_time").value_or(0), snapshot_uid(document)};
}

Result<void> report_scan_cap(ScanStop stop, bool one_account, const ScanLimits& limits) {
  if (stop == ScanStop::Finished) return {};
  const bool entries = stop == ScanStop::EntryCap;
  const std::string cap = entries ? std::to_string(limits.entry_cap) + "-entry"
                                  : std::to_string(limits.heap_cap) + "-byte retained-heap";
  if (one_account) {
    return std::unexpected(Error("snapshot set exceeds the " + cap + " cap; narrow the time range"));
  }
  KVO_EVENT(Level::Warn, READER_TARGET,
            "all-user snapshot scan hit the " + cap + (entries ? " examined" : "") +
                " cap; returning partial results (narrow the time range for a complete view)");
  return {};
}

Result<std::vector<std::string>> snapshot_account_directories(std::optional<std::uint32_t> uid,
                                                               std::string_view root) {
  const std::string root_path(root);
  struct stat st;
  if (::stat(root_path.c_str(), &st) != 0) return std::vector<std::string>();
  if (!uid) return account_directories(root);
  std::string path = account_directory_path(root, *uid);
  if (!is_directory(path)) return std::vector<std::string>();
  return std::vector<std::string>{std::move(path)};
}


std::uint64_t retained_size_estimate(const json::Value& value) {
  std::uint64_t total = VALUE_CHARGE;
  switch (value.kind()) {
    case json::Kind::String:
      return saturating_add(total, value.as_string().size());
    case json::Kind::Array:
      for (const json::Value& item : value.items()) total = saturating_add(total, retained_size_estimate(item));
      return total;
    case json::Kind::Object:
      for (const json::Member& m : value.members()) {
        total = saturating_add(total, VALUE_CHARGE + m.key().size());
        total = saturating_add(total, retained_size_estimate(m.value));
      }
      return total;
    default:
      return total;
  }
}

Result<SnapshotList> scan_snapshots(std::optional<std::uint32_t> uid, std::int64_t from,
                                    std::int64_t to, std::string_view root,
                                    const ScanLimits& limits, const KeptMembers& kept) {
  SnapshotList documents;
  const auto scanned = scan_store(uid, from, to, root, limits, kept, nullptr, [&documents](SnapshotOutcome&& outcome) {
    documents.push_back(std::move(std::get<json::Value>(outcome.result)));
  });
  if (!scanned) return std::unexpected(scanned.error());
  sort_by_key(documents, [](const json::Value& document) { return snapshot_order_key(document); });
  return documents;
}

Result<RenderedSnapshotList> scan_rendered_snapshots(std::optional<std::uint32_t> uid, std::int64_t from,
                                                     std::int64_t to, const BoundedRenderer& render,
                                                     std::string_view root, const ScanLimits& limits) {
  RenderedSnapshotList rendered;
  const auto scanned =
      scan_store(uid, from, to, root, limits, KeptMembers::all(), &render, [&rendered](SnapshotOutcome&& outcome) {
        json::Value& document = std::get<json::Value>(outcome.result);
        const SnapshotOrderKey key = snapshot_order_key(document);
        if (outcome.rendered) {
          rendered.push_back({key, std::move(outcome.text), json::Value()});
        } else {
          rendered.push_back({key, std::nullopt, std::move(document)});
        }
      });
  if (!scanned) return std::unexpected(scanned.error());
  sort_by_key(rendered, [](const RenderedSnapshot& snapshot) { return snapshot.key; });
  return rendered;
}

}  // namespace kvostats

// Finding and reading the snapshots of one account, or of all accounts, in a
// closed time range. The store holds one directory per uid and one file per
// snapshot named by its Unix time; names and times are checked before any
// file is opened. Caps bound the files examined and the memory the documents
// may hold: a one-account scan refuses at a cap, an all-accounts scan returns
// what it has with a warning. The documents come back ordered by dump time
// and uid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_file.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_list.h"
#include "kvostats-cli/bin/kvo_read_snapshot/store_layout.h"
#include "kvostats-core/base/error.h"
#include "kvostats-core/base/json_value.h"

namespace kvostats {

/// Most snapshot files one scan may examine (attempt to read).
inline constexpr std::uint64_t SCAN_ENTRY_CAP = 65536;
/// Most estimated retained memory of all documents of one scan, in bytes.
inline constexpr std::uint64_t SCAN_HEAP_CAP = 536870912;

/// The caps of one scan, and the threads that read its files; the program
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

  bool whole = true;
  std::vector<std::string_view> names;  ///< when not whole
};

/// The memory a document is charged with: 32 per value, plus the bytes of
/// strings and member names, plus 32 per object member.
std::uint64_t retained_size_estimate(const json::Value& value);

/// The part of `document` that the caller reads: all of it, or only the
/// members `kept` names (null for a document that is not an object).
json::Value keep_members(json::Value document, const KeptMembers& kept);

/// The account directories a scan reads, in order: with `uid` the one
/// "<root>/<uid>" when it is a directory, without it every account directory
/// in the root's listing order. Empty when the root or the account directory
/// is missing; fails with "Failed to read <root>" (OS error as cause) when an
/// all-accounts root cannot be listed.
Result<std::vector<std::string>> snapshot_account_directories(std::optional<std::uint32_t> uid,
                                                               std::string_view root = SNAPSHOT_STORE_ROOT);

/// For a file that gave no document, emits its event (a debug event for an
/// error, a warning for an over-cap file) and returns true; false for a document.
bool report_unread_snapshot(const std::string& path, const SnapshotFileResult& result);

/// Why a scan stopped taking files.
enum class ScanStop { Finished, EntryCap, HeapCap };

/// A scan stopped at a cap: a one-account scan fails with the cap's error,
/// an all-accounts scan warns (and keeps what it has).
Result<void> report_scan_cap(ScanStop stop, bool one_account, const ScanLimits& limits);

/// What results are ordered by: dump_time (integer rule, 0 without a value),
/// then the unsigned uid (0 unless a non-negative integer).
struct SnapshotOrderKey {
  std::int64_t dump_time = 0;
  std::uint64_t uid = 0;
  auto operator<=>(const SnapshotOrderKey&) const = default;
};
SnapshotOrderKey snapshot_order_key(const json::Value& document);

/// Turns one document into its output text. Runs on the read workers, on
/// several documents at once: it must only touch its argument.
using SnapshotRenderer = std::function<std::string(json::Value&& document)>;

/// Renders one document for a scan's output on a read worker, given the most
/// bytes its text may take (the document's retained-size estimate, so what the
/// scan holds stays within what its heap cap allows); nothing when the text
/// would take more. May change the document; must only touch its arguments.
using BoundedRenderer = std::function<std::optional<std::string>(json::Value& document, std::size_t limit)>;

/// One document of a scan as the text of an output, made on the read worker
/// that read it, or the document itself when its text passed the bound.
struct RenderedSnapshot {
  SnapshotOrderKey key;
  std::optional<std::string> text;
  json::Value document;  ///< null when there is a text
};
using RenderedSnapshotList = std::vector<RenderedSnapshot>;

/// The documents of the snapshot files under `root` whose timestamps t satisfy
/// from <= t <= to, of the account `uid` or, without it, of every account;
/// sorted by (dump_time, uid) with ties in scan order. Unreadable files are
/// skipped with a debug event, over-cap files with a warning. Errors: the root
/// cannot be listed (all accounts), a directory listing fails while being
/// read, a cap is hit in a one-account scan. Files are read on worker threads
/// (see ScanLimits::workers), all of them stopped before the scan returns; the
/// list, its order, every cap decision, every event and every error are those
/// of reading the files one after the other on the calling thread, and
/// running out of memory while reading a file throws std::bad_alloc here.
/// Files are handed to the workers only while the estimate retained and the
/// most the files being read can be charged stay within the heap cap.
Result<SnapshotList> scan_snapshots(std::optional<std::uint32_t> uid, std::int64_t from,
                                    std::int64_t to, std::string_view root = SNAPSHOT_STORE_ROOT,
                                    const ScanLimits& limits = {},
                                    const KeptMembers& kept = KeptMembers::all());

/// As scan_snapshots with every document whole, each accepted document
/// rendered by `render` on the worker that read it: the same files, events,
/// errors, cap decisions (a document is charged as read) and order.
Result<RenderedSnapshotList> scan_rendered_snapshots(std::optional<std::uint32_t> uid, std::int64_t from,
                                                     std::int64_t to, const BoundedRenderer& render,
                                                     std::string_view root = SNAPSHOT_STORE_ROOT,
                                                     const ScanLimits& limits = {});

}  // namespace kvostats

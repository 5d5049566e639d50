// Visiting the snapshot documents of a range one at a time, in exactly the
// order scan_snapshots would list them, without holding them all. A first
// pass reads every file in range to learn its order key and keeps only the
// key and the path; the files are then read again in key order on the read
// workers, and each document goes to the visitor and is released. Memory is
// bounded by the keys and paths of at most the entry cap's files plus the
// documents in flight, so the retained-heap cap does not apply.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_scan.h"
#include "kvostats-core/base/error.h"
#include "kvostats-core/base/json_value.h"

namespace kvostats {

/// Receives one document (trimmed to the kept members) and the path it was
/// read from, on the calling thread; an error ends the stream and is returned.
using SnapshotVisitor = std::function<Result<void>(const std::string& path, json::Value&& document)>;

/// Receives one document of a walk in scan order (trimmed to the kept
/// members), the index of its account directory in the walk's list and the
/// path it was read from, on the calling thread; an error ends the walk.
using ScanOrderVisitor =
    std::function<Result<void>(std::size_t dir, const std::string& path, json::Value&& document)>;
/// Told, on the calling thread, that every file the walk examined in account
/// directory `dir` has been visited or skipped.
using DirectoryDone = std::function<void(std::size_t dir)>;

/// Turns one document (trimmed to the kept members) into what a visitor
/// takes, on the thread that read it; called by several workers at once.
using SnapshotPreparer = std::function<std::any(json::Value&& document)>;
/// Receives what the preparer made of one document of a walk in scan order,
/// as ScanOrderVisitor receives the document.
using PreparedScanOrderVisitor =
    std::function<Result<void>(std::size_t dir, const std::string& path, std::any&& prepared)>;

/// Reads the files of the account directories `dirs` (as
/// snapshot_account_directories lists them) whose timestamps t satisfy
/// from <= t <= to once each, on the read workers, and hands each document to
/// `visit` in scan order as it comes. Unreadable and over-cap files are
/// skipped with the scan's events, the entry cap and listing errors act as in
/// scan_snapshots (`one_account`: the cap is an error, after everything
/// examined was visited). `done` follows the last file of each directory the
/// walk entered, in order. limits.heap_cap is not used; workers end before
/// this returns.
Result<void> visit_in_scan_order(const std::vector<std::string>& dirs, bool one_account, std::int64_t from,
                                 std::int64_t to, const ScanOrderVisitor& visit, const DirectoryDone& done,
                                 const ScanLimits& limits = {}, const KeptMembers& kept = KeptMembers::all());
/// As visit_in_scan_order, each document turned by `prepare` on the thread
/// that read it (mostly a read worker) and released there, and what it made
/// of it visited.
Result<void> visit_prepared_in_scan_order(const std::vector<std::string>& dirs, bool one_account, std::int64_t from,
                                          std::int64_t to, const SnapshotPreparer& prepare,
                                          const PreparedScanOrderVisitor& visit, const DirectoryDone& done,
                                          const ScanLimits& limits = {}, const KeptMembers& kept = KeptMembers::all());

/// Hands the documents of the files under `root` whose timestamps t satisfy
/// from <= t <= to, of the account `uid` or of every account, to `visit`,
/// ordered by (dump_time, uid) with ties in scan order. Before the first
/// document is visited every file has been read once: unreadable and over-cap
/// files are skipped with the scan's events, in the scan's order, and the
/// entry cap and the listing errors act as in scan_snapshots (a one-account
/// stream fails before visiting anything; an all-accounts stream warns and
/// visits what it examined). A file that stops being readable between the two
/// reads is skipped with the same events; one rewritten meanwhile keeps its
/// first place. limits.heap_cap is not used. Workers end before this returns.
Result<void> stream_snapshots(std::optional<std::uint32_t> uid, std::int64_t from, std::int64_t to,
                              const SnapshotVisitor& visit, std::string_view root = SNAPSHOT_STORE_ROOT,
                              const ScanLimits& limits = {}, const KeptMembers& kept = KeptMembers::all());

/// Whether a stream takes a file in range, given its account directory's
/// path, its name and its timestamp; asked before the file counts toward the
/// entry cap.
using SnapshotFileFilter = std::function<bool(const std::string& dir_path, std::string_view name, std::int64_t time)>;
/// Receives one rendered document and the path it was read from, as SnapshotVisitor.
using RenderedSnapshotVisitor = std::function<Result<void>(const std::string& path, std::string&& text)>;

/// What a rendering stream does with the files it finds.
struct RenderedStream {
  SnapshotFileFilter take;  ///< empty: every file in range
  SnapshotRenderer render;
  RenderedSnapshotVisitor visit;
};

/// As stream_snapshots, with the files `stream.take` refuses left unread,
/// each document rendered on the worker that read it, and its text visited.
Result<void> stream_rendered_snapshots(std::optional<std::uint32_t> uid, std::int64_t from, std::int64_t to,
                                       const RenderedStream& stream, std::string_view root = SNAPSHOT_STORE_ROOT,
                                       const ScanLimits& limits = {}, const KeptMembers& kept = KeptMembers::all());

/// The same for the files `paths`, taken as one scan listing them in this
/// order would take them (no entry cap); stream.take is not asked.
Result<void> stream_rendered_files(std::vector<std::string> paths, const RenderedStream& stream,
                                   const ScanLimits& limits = {}, const KeptMembers& kept = KeptMembers::all());

}  // namespace kvostats

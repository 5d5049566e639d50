// Writing the snapshot documents of a range one at a time, in exactly the
// order scan_snapshots would list them, without holding them all. A first
// walk reads every file in range to learn its order key and keeps only the
// key and the path; the files are then read again in key order on the read
// workers, each document rendered there, and each text goes to the visitor
// and is released. Memory is bounded by the keys and paths of at most the
// entry cap's files plus the texts in flight, so the retained-heap cap does
// not apply.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/rendered_snapshot.h"
#include "kvostats-cli/bin/kvo_read_snapshot/store_walk.h"
#include "kvostats-core/base/error.h"

namespace kvostats {

/// Whether a stream takes a file in range, given its account directory's
/// path, its name and its timestamp; asked before the file counts toward the
/// entry cap.
using SnapshotFileFilter = std::function<bool(const std::string& dir_path, std::string_view name, std::int64_t time)>;
/// Receives one rendered document and the path it was read from, on the
/// calling thread; an error ends the stream and is returned.
using RenderedSnapshotVisitor = std::function<Result<void>(const std::string& path, std::string&& text)>;

/// What a rendering stream does with the files it finds.
struct RenderedStream {
  SnapshotFileFilter take;  ///< empty: every file in range
  SnapshotRenderer render;
  RenderedSnapshotVisitor visit;
};

/// Hands the texts of the documents (trimmed to `kept`) of the files under
/// `root` whose timestamps t satisfy from <= t <= to and that `stream.take`
/// takes, of the account `uid` or of every account, to `stream.visit`,
/// ordered by (dump_time, uid) with ties in scan order. Before the first text
/// is visited every file has been read once: unreadable and over-cap files
/// are skipped with the scan's events, in the scan's order, and the entry cap
/// and the listing errors act as in scan_snapshots (a one-account stream
/// fails before visiting anything; an all-accounts stream warns and visits
/// what it examined). A file that stops being readable between the two reads
/// is skipped with the same events; one rewritten meanwhile keeps its first
/// place. limits.heap_cap is not used. Workers end before this returns.
Result<void> stream_rendered_snapshots(std::optional<std::uint32_t> uid, std::int64_t from, std::int64_t to,
                                       const RenderedStream& stream, std::string_view root = SNAPSHOT_STORE_ROOT,
                                       const ScanLimits& limits = {}, const KeptMembers& kept = KeptMembers::all());

/// What a stream of the earliest files left for a later one.
struct StreamBacklog {
  std::uint64_t remaining = 0;  ///< files in range, taken by the filter, not visited
  std::int64_t resume = 0;      ///< the smallest name time among them (when any remain)
};

/// Like stream_rendered_snapshots, but a backlog larger than the entry cap
/// never loses a file to the listing's order: only names are listed, and the
/// limits.entry_cap earliest files by (time in the name, uid, path) are
/// visited, ordered as a scan orders them; the others are counted and not
/// read, and every one of them is named at or after `resume`, so a position
/// moved up to it loses nothing. The names kept while listing are bounded by
/// the cap. A directory that cannot be opened is passed over; a listing that
/// fails while being read is an error.
Result<StreamBacklog> stream_earliest_snapshots(std::optional<std::uint32_t> uid, std::int64_t from, std::int64_t to,
                                                const RenderedStream& stream,
                                                std::string_view root = SNAPSHOT_STORE_ROOT,
                                                const ScanLimits& limits = {},
                                                const KeptMembers& kept = KeptMembers::all());

/// The same for the files `paths`, taken as one scan listing them in this
/// order would take them (no entry cap); stream.take is not asked.
Result<void> stream_rendered_files(std::vector<std::string> paths, const RenderedStream& stream,
                                   const ScanLimits& limits = {}, const KeptMembers& kept = KeptMembers::all());

}  // namespace kvostats

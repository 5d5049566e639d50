// The held scan: the snapshots of one account, or of all accounts, in a
// closed time range, gathered by the store walk into one list ordered by
// dump time and uid. The list is held whole, so each document is charged
// against the retained-heap cap: a one-account scan refuses at a cap, an
// all-accounts scan returns what it has with a warning.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kvostats-cli/bin/kvo_read_snapshot/rendered_snapshot.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_list.h"
#include "kvostats-cli/bin/kvo_read_snapshot/store_walk.h"
#include "kvostats-core/base/error.h"

namespace kvostats {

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

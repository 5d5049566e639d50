// The incident digest of a time range of the store, folded in one read of
// each file: each document is counted on the read worker that read it and
// its counts merged in scan order as they come, and an
// account's incidents are ranked and their counts dropped as soon as its last
// directory has been read, so memory holds the counts of one account at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kvostats-cli/bin/kvo_read_snapshot/incident_digest.h"
#include "kvostats-cli/bin/kvo_read_snapshot/store_walk.h"
#include "kvostats-core/base/error.h"

namespace kvostats {

/// The digest of the snapshot files under `root` whose timestamps t satisfy
/// from <= t <= to, of the account `uid` or of every account, with lists of
/// `top` entries (0: all): exactly that of folding every document the scan
/// would list, whatever account directory a document lies in (an account
/// whose incidents were ranked before one of its documents turned up in
/// another account's directory is counted again from its files at the end).
/// Events, the entry cap and errors are those of the store walk;
/// limits.heap_cap is not used.
Result<IncidentDigest> digest_store(std::optional<std::uint32_t> uid, std::int64_t from, std::int64_t to,
                                    std::size_t top, std::string_view root = SNAPSHOT_STORE_ROOT,
                                    const ScanLimits& limits = {});

}  // namespace kvostats

// What the incident digest reads besides the snapshots it folds: account
// names for its headings, and the first snapshot of a long text read again
// so the JSON form can give that text whole. Both degrade to nothing.
#pragma once

#include <string_view>

#include "kvostats-cli/bin/kvo_read_snapshot/digest_json.h"
#include "kvostats-cli/bin/kvo_read_snapshot/incident_digest.h"
#include "kvostats-cli/bin/kvo_read_snapshot/store_walk.h"

namespace kvostats {

/// The members of a snapshot that the digest folds, besides the two the scan orders by.
KeptMembers members_read_by_digest();

/// Names from the account database, each uid looked up once; nothing for a
/// uid outside 0 to 4294967295, an account without a name or a failed lookup.
AccountNameLookup account_names();

/// Reads the one snapshot file "<root>/<uid>/<time>.snapshot" again, as the
/// scan reads a file, and gives it when its `dump_time` and `uid` are still those.
SnapshotRefetch snapshot_refetch(std::string_view root = SNAPSHOT_STORE_ROOT);

}  // namespace kvostats

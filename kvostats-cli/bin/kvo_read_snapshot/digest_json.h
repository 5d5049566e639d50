// The JSON form of the incident digest. A listed command longer than its
// key, or a query or request example longer than its group keeps, is read
// again from the snapshot it was seen in, so the JSON form can give it whole,
// within a budget of bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kvostats-cli/bin/kvo_read_snapshot/incident_digest.h"
#include "kvostats-cli/bin/kvo_read_snapshot/output_sink.h"
#include "kvostats-core/base/error.h"
#include "kvostats-core/base/json_value.h"

namespace kvostats {

/// Most bytes of listed texts longer than their key that one JSON digest reads
/// again in full from their first snapshots; texts beyond it keep their key's bytes.
inline constexpr std::uint64_t DIGEST_FULL_TEXT_BUDGET = 67108864;

/// Incidents set out at a time by one thread: enough that starting a thread
/// is little beside their work, few enough that a run held before it is
/// written stays small.
inline constexpr std::size_t DIGEST_JSON_RUN = 64;

/// {"data": {"incidents": [...]}, "success": 1}, pretty. A listed text kept
/// cut is read again through `refetch` from where it was seen and given in
/// full when it is still there unchanged, as long as the texts
/// so given, in output order, stay within `full_text_budget` bytes; otherwise
/// its key's bytes are given. Two threads set the output out, a run of
/// incidents each, both calling `refetch`, which must allow that.
Result<void> write_incident_digest_json(IncidentDigest& digest, std::size_t top,
                                        const AccountNameLookup& names, const SnapshotRefetch& refetch,
                                        OutputSink& sink, std::uint64_t full_text_budget = DIGEST_FULL_TEXT_BUDGET);

}  // namespace kvostats

// The text form of the incident digest: one block per incident, its lists
// set out in columns, every snapshot text made safe for a terminal.
#pragma once

#include <cstddef>

#include "kvostats-cli/bin/kvo_read_snapshot/incident_digest.h"
#include "kvostats-cli/bin/kvo_read_snapshot/output_sink.h"
#include "kvostats-core/base/error.h"

namespace kvostats {

/// One block of at most about 25 lines per incident, every snapshot text made
/// safe for a terminal; "No snapshots found." without incidents.
Result<void> write_incident_digest_text(IncidentDigest& digest, std::size_t top,
                                        const AccountNameLookup& names, OutputSink& sink);

}  // namespace kvostats

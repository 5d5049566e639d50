// The live figures of each user's database usage (quellor_usage.h), from the
// quellor's usage monitor, "/usr/sbin/vornic", that refresh what the daemon's
// cache holds (usage_cache.h). Nothing here ever fails: a tool that cannot be
// used leaves the usage as it was.
#pragma once

#include <string_view>

#include "kvostats-core/quellor_usage.h"
#include "kvostats-core/system_paths.h"

namespace kvostats {

/// Runs the usage monitor at `vornic` with "-c" and merges its figures into
/// `usage` (monitor_output.h). A monitor that cannot be started, does not end
/// within its time limit, cannot be waited for or exits with a status other
/// than 0 leaves `usage` unchanged.
void merge_live_usage(UsageMap& usage, std::string_view vornic = VORNIC_TOOL);

}  // namespace kvostats

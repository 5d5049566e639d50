// Each hosting user's database usage as the quellor (the server's
// database-load service) accounts it: CPU, I/O and the cause and time of a
// current restriction. The daemon keeps a cache of it (usage_cache.h); the
// quellor's usage monitor, "/usr/sbin/vornic", gives the live figures that
// refresh it. Nothing here ever fails: a tool that cannot be used leaves the
// usage as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kvostats-core/system_paths.h"

namespace kvostats {

struct DbQuellorStats {
  /// "cpu", "read", "write", "unknown", or "-" when the user is not restricted.
  std::string cause_of_restrict = "-";
  double cpu = 0;
  /// Read plus write, in the monitor's plain unit (its K, M, G are powers of 1024).
  double io = 0;
  /// The time value the quellor gives for the restriction.
  std::int64_t time_of_restrict = 0;

  friend bool operator==(const DbQuellorStats&, const DbQuellorStats&) = default;
};

/// User name -> that user's database usage; at most one entry per name.
using UsageMap = std::unordered_map<std::string, DbQuellorStats>;

/// Runs the usage monitor at `vornic` with "-c" and merges its figures into
/// `usage` (monitor_output.h). A monitor that cannot be started, does not end
/// within its time limit, cannot be waited for or exits with a status other
/// than 0 leaves `usage` unchanged.
void merge_live_usage(UsageMap& usage, std::string_view vornic = VORNIC_TOOL);

}  // namespace kvostats

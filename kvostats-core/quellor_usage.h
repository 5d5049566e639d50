// Each hosting user's database usage as the quellor (the server's
// database-load service) accounts it: CPU, I/O and the cause and time of a
// current restriction. The daemon's cache holds it (usage_cache.h), and the
// quellor's usage monitor refreshes it (vornic.h, monitor_output.h).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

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

}  // namespace kvostats

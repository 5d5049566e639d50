// The order every output lists snapshots in: by dump time, then by uid, ties
// in the order the store was walked.
#pragma once

#include <compare>
#include <cstdint>

#include "kvostats-core/base/json_value.h"

namespace kvostats {

/// What results are ordered by: dump_time (integer rule, 0 without a value),
/// then the unsigned uid (0 unless a non-negative integer).
struct SnapshotOrderKey {
  std::int64_t dump_time = 0;
  std::uint64_t uid = 0;
  auto operator<=>(const SnapshotOrderKey&) const = default;
};
SnapshotOrderKey snapshot_order_key(const json::Value& document);

}  // namespace kvostats

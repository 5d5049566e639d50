// A snapshot document is the parsed JSON value of one snapshot file, kept as
// it is; the scan returns them as one ordered list that every output takes.
#pragma once

#include <vector>

#include "kvostats-core/base/json_value.h"

namespace kvostats {

using SnapshotList = std::vector<json::Value>;

}  // namespace kvostats

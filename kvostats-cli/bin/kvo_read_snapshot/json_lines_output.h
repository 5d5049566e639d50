// JSON Lines: each snapshot on one line of its own, the object that the
// snapshot JSON document holds for it written compact, members sorted, with
// nothing around it. With --compact SQL query texts are cut as there.
#pragma once

#include <string>

#include "kvostats-core/base/json_value.h"

namespace kvostats {

/// The line of one snapshot, line feed included.
std::string json_line(json::Value&& snapshot, bool compact);

}  // namespace kvostats

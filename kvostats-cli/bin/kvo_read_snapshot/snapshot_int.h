// The one rule by which the reader takes an integer from a snapshot field:
// a JSON integer within the signed 64-bit range, or a string of an optional
// sign and decimal digits within that range. Anything else has no value.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kvostats-core/base/json_value.h"

namespace kvostats {

std::optional<std::int64_t> snapshot_int(const json::Value* value);

/// `snapshot_int` of the member `name` of `doc` (no value when `doc` is not an object).
std::optional<std::int64_t> snapshot_int_member(const json::Value& doc, std::string_view name);

}  // namespace kvostats

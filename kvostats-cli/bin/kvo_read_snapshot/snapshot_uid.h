// The account a snapshot document names in its "uid" member, read the two
// ways the reader uses. The scan order and the text report take it as
// unsigned; the incident statistics group by it as a signed value, so a
// negative uid stays apart from uid 0 and orders before it.
#pragma once

#include <cstdint>

#include "kvostats-core/base/json_value.h"

namespace kvostats {

/// The "uid" when it is a non-negative JSON integer, else 0 (negative
/// numbers, fractions, texts, a missing member, a document that is not an object).
std::uint64_t snapshot_uid(const json::Value& doc);

/// The "uid" when it is a JSON integer within the signed 64-bit range, else 0
/// (texts count as 0 here too).
std::int64_t snapshot_signed_uid(const json::Value& doc);

}  // namespace kvostats

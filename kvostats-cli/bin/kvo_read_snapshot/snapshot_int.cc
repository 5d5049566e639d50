/*
 * Applies the integer rule to one JSON value: strings go to parse_signed, other kinds to the
 * value's to_int64, and a missing one has no value.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_int.h"

#include "kvostats-core/base/decimal.h"

namespace kvostats {

std::optional<std::int64_t> snapshot_int(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) return parse_signed(value->as_string());
  return value->to_int64();
}

std::optional<std::int64_t> snapshot_int_member(const json::Value& doc, std::string_view name) {
  return snapshot_int(doc.find(name));
}

}  // namespace kvostats

#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_int.h"

#include <limits>

#include "kvostats-core/base/decimal.h"

namespace kvostats {

std::optional<std::int64_t> snapshot_int(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  switch (value->kind()) {
    case json::Kind::Int:
      return value->as_int();
    case json::Kind::UInt:
      if (value->as_uint() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(value->as_uint());
    case json::Kind::String:
      return parse_signed(value->as_string());
    default:
      return std::nullopt;
  }
}

std::optional<std::int64_t> snapshot_int_member(const json::Value& doc, std::string_view name) {
  return snapshot_int(doc.find(name));
}

}  // namespace kvostats

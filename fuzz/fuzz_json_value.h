// Exact comparison of JSON values for the round-trip checks: doubles are
// compared bit for bit (so 0.0 and -0.0 differ), everything else as the value
// model compares it. The mismatch is described for the failure message.
#pragma once

#include <bit>
#include <cstdint>
#include <string>

#include "kvostats-core/base/json_value.h"
#include "kvostats-core/base/json_writer.h"

namespace kvostats::fuzz {

inline bool same_value(const json::Value& a, const json::Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case json::Kind::Double:
      return std::bit_cast<std::uint64_t>(a.as_double()) == std::bit_cast<std::uint64_t>(b.as_double());
    case json::Kind::Array: {
      const auto x = a.items();
      const auto y = b.items();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!same_value(x[i], y[i])) return false;
      }
      return true;
    }
    case json::Kind::Object: {
      const auto x = a.members();
      const auto y = b.members();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i].key() != y[i].key() || !same_value(x[i].value, y[i].value)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

/// Both values in compact JSON, for messages.
inline std::string two_values(const json::Value& a, const json::Value& b) {
  std::string out = "first:  ";
  json::write(out, a, json::Layout::Compact);
  out += "\nsecond: ";
  json::write(out, b, json::Layout::Compact);
  return out;
}

}  // namespace kvostats::fuzz

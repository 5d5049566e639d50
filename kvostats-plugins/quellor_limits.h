// One user's database limits as the quellor states them, as the quellor
// helper reports them for a list of user names.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

namespace kvostats {

struct QuellorLimits {
  std::optional<double> cpu;
  std::optional<double> io;
  std::optional<std::string> error;  ///< the helper's error text for this user
  bool absent = false;
};

/// User name -> limits; users the helper leaves out are missing.
using QuellorLimitsMap = std::unordered_map<std::string, QuellorLimits>;

}  // namespace kvostats

/*
 * Renders an age in seconds as a rounded-down count of the largest unit it reaches.
 */
#include "kvostats-cli/bin/novix_top/data_age.h"

namespace kvostats {

std::string age_text(std::int64_t seconds) {
  struct Unit {
    std::int64_t seconds;
    const char* name;
  };
  static constexpr Unit UNITS[] = {{86400, " d"}, {3600, " h"}, {60, " min"}};
  for (const Unit& unit : UNITS) {
    // Negative ages pass every unit and print as exact seconds.
    if (seconds < unit.seconds) continue;
    std::string text = std::to_string(seconds / unit.seconds);
    return text.append(unit.name);
  }
  std::string text = std::to_string(seconds);
  return text.append(" s");
}

}  // namespace kvostats

/*
 * Formats a signed span of seconds in at most two adjacent units of days, hours, minutes and
 * seconds, largest first, dropping whatever lies below.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/human_duration.h"

namespace kvostats {

std::string human_duration(std::int64_t seconds) {
  struct Unit {
    std::uint64_t seconds;
    char name;
  };
  static constexpr Unit UNITS[] = {{86400, 'd'}, {3600, 'h'}, {60, 'm'}, {1, 's'}};
  // The magnitude as unsigned, so the most negative span has one too.
  std::uint64_t rest = seconds < 0 ? 0 - static_cast<std::uint64_t>(seconds) : static_cast<std::uint64_t>(seconds);
  std::string out = seconds < 0 ? "-" : "";
  if (rest == 0) return "0s";
  int shown = 0;
  for (const Unit& unit : UNITS) {
    const std::uint64_t amount = rest / unit.seconds;
    rest %= unit.seconds;
    // Leading zero units are skipped, but once one unit is shown the next counts toward the two
    // even when zero: 3601 gives "1h", not "1h1s".
    if (shown == 0 && amount == 0) continue;
    if (amount != 0) out += std::to_string(amount) + unit.name;
    if (++shown == 2) break;
  }
  return out;
}

}  // namespace kvostats

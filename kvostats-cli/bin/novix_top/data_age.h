// How old the saved data is, in the unit a person reads at a glance: the
// table's "data of ..., 15 min old" line, and in live mode a line that moves
// while the screen waits for the daemon's next document.
#pragma once

#include <cstdint>
#include <string>

namespace kvostats {

/// `seconds` in its largest whole unit, rounded down: "42 s" under a minute,
/// "15 min" under an hour, "3 h" under a day, then "2 d". Data stamped in the
/// future (the clocks disagree) keeps exact seconds, as "-5 s", so the
/// difference can be read off.
std::string age_text(std::int64_t seconds);

}  // namespace kvostats

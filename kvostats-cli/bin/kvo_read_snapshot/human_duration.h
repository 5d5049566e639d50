// A span of seconds in the units a person reads at a glance ("13m15s",
// "2h3m", "1d2h"), for text tables; JSON keeps the seconds.
#pragma once

#include <cstdint>
#include <string>

namespace kvostats {

/// `seconds` in days (d), hours (h), minutes (m) and seconds (s): the largest
/// unit with a non-zero amount, then the next smaller unit unless its amount
/// is 0; what lies below is dropped (truncated, never rounded up, so the text
/// never claims more than happened). "0s", "45s", "1m", "13m15s", "2h", "2h3m",
/// "1d2h", "400d"; a negative span carries "-" ("-1m").
std::string human_duration(std::int64_t seconds);

}  // namespace kvostats

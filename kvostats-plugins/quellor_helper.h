// The quellor-limits client: each user's database limits as the quellor states
// them, asked of the suite's quellor helper in one run for a whole list of
// user names and decoded strictly. Prints nothing; failures come back as errors
// with causes (the texts below are their one_line() forms), and a malformed
// entry for any user fails the whole answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvostats-core/base/error.h"
#include "kvostats-plugins/helper_paths.h"
#include "kvostats-plugins/quellor_limits.h"

namespace kvostats {

/// Seconds the quellor helper may take to answer "limits".
inline constexpr std::uint64_t QUELLOR_LIMITS_TIME_LIMIT_SECS = 15;

/// Runs the helper once with "limits" followed by `user_names` (in order,
/// unchanged); an empty list is answered at once without running it. Users
/// the helper leaves out are missing from the map. Errors: the runner's text;
/// "<helper> exited with <status text>: <standard error excerpt>"; "helper
/// output is not valid UTF-8: ..."; "failed to parse quellor-helper JSON:
/// <JSON error>: output=<first 200 bytes of standard output>".
Result<QuellorLimitsMap> fetch_quellor_limits(const std::vector<std::string>& user_names,
                                              std::string_view helper = QUELLOR_HELPER);

/// Reads a limits document: one JSON object from user name to limits object
/// (`cpu`, `io`: number or null; `error`: string or null; `absent`: boolean;
/// other members skipped, none given twice). A user name given twice: the
/// later entry counts, though both must be well formed. The error is the JSON
/// problem with its line and column.
Result<QuellorLimitsMap> parse_quellor_limits(std::string_view text);

}  // namespace kvostats

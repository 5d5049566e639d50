// The short documents the top report prints instead of a report: a refused
// caller or a stopped daemon, with the time they were made.
#pragma once

#include <string>
#include <string_view>

namespace kvostats {

/// {"context": {} (only with `with_context`), "result": <result>,
/// "timestamp": <now in whole seconds, as a float>}, pretty, with its line feed.
std::string status_document(std::string_view result, bool with_context);

}  // namespace kvostats

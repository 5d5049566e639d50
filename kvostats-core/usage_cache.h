// The daemon's cache of every user's quellor usage, "/var/kvo/novix_vornic.json":
// an object whose member "dbquellor_data" maps user names to usage objects
// with the optional members "cpu", "io" (numbers), "cause_of_restrict"
// (string) and "time_of_restrict" (integer). The cache is taken whatever its
// age; a cache that cannot be read or is not exactly of this shape counts as
// empty, never partly read.
#pragma once

#include <optional>
#include <string_view>

#include "kvostats-core/base/error.h"
#include "kvostats-core/quellor_usage.h"
#include "kvostats-core/system_paths.h"

namespace kvostats {

/// The usage map of the cache text, or the JSON problem of an invalid document:
/// not one JSON object, "dbquellor_data" missing, repeated or not an object,
/// or an entry that is not an object, repeats a member, or holds a null or a
/// value of the wrong type. Of a user name given twice the later entry wins.
Result<UsageMap> parse_usage_cache(std::string_view text);

/// The usage map of the cache file at `path`; empty when the file is missing,
/// unreadable, not UTF-8 or invalid.
UsageMap read_usage_cache(std::string_view path = USAGE_CACHE_FILE);

}  // namespace kvostats

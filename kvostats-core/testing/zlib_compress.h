// Real zlib streams for the tests and the fuzz targets, made by zlib itself,
// so the readers are checked against what the daemon's library writes.
#pragma once

#include <string>
#include <string_view>

namespace kvostats::testing {

/// A zlib (RFC 1950) stream of `data` at `level` (0 to 9).
std::string zlib_compress(std::string_view data, int level = 1);

}  // namespace kvostats::testing

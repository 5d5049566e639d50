/*
 * Compresses a buffer in one call to zlib's compress2 into a string sized by compressBound, then
 * trims it to the length zlib reports.
 */
#include "kvostats-core/testing/zlib_compress.h"

#include <zlib.h>

#include <stdexcept>

namespace kvostats::testing {

std::string zlib_compress(std::string_view data, int level) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), level) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(size);
  return out;
}

}  // namespace kvostats::testing

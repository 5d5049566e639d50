#include "kvostats-core/base/os_error.h"

#include <cstring>

namespace kvostats {

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not point into `buf`.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

Error os_error(int errnum) { return Error(os_error_text(errnum)); }

}  // namespace kvostats

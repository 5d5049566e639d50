// The operating system's description of an error number, in the one form used
// in every message: "No such file or directory (os error 2)".
#pragma once

#include <string>

#include "kvostats-core/base/error.h"

namespace kvostats {

std::string os_error_text(int errnum);

/// An error whose message is the OS error text of `errnum`.
Error os_error(int errnum);

}  // namespace kvostats

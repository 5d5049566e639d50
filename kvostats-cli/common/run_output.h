// How the two programs' run flows speak to the standard streams: whole texts
// written with write(2) (retrying interruptions and short writes) so a failed
// write is seen, and the one error report of a failed run.
#pragma once

#include <string_view>

#include "kvostats-core/base/error.h"

namespace kvostats {

/// Writes all of `text` to `fd`; the error is the OS error text.
Result<void> write_all(int fd, std::string_view text);

/// Writes "Error: " and the error with its causes to standard error; returns 1,
/// the exit status of a failed run.
int report_failure(const Error& error);

}  // namespace kvostats

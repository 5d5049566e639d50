// Operating-system failures. Below the `Error` layer every system call that
// fails comes back one way, as an `OsError` carrying its errno (`OsResult<T>`);
// a layer that reports it turns it into the one message form used everywhere:
// "No such file or directory (os error 2)".
#pragma once

#include <cerrno>
#include <expected>
#include <string>

#include "kvostats-core/base/error.h"

namespace kvostats {

/// A failed system call: the errno it left.
struct OsError {
  int code = 0;
  friend bool operator==(const OsError&, const OsError&) = default;
};

/// A value, or the OS error that prevented it.
template <typename T>
using OsResult = std::expected<T, OsError>;

/// The failure the last system call left in errno.
inline std::unexpected<OsError> last_os_error() { return std::unexpected(OsError{errno}); }

std::string os_error_text(int errnum);
inline std::string os_error_text(OsError e) { return os_error_text(e.code); }

/// An error whose message is the OS error text of `errnum`.
Error os_error(int errnum);
inline Error os_error(OsError e) { return os_error(e.code); }

}  // namespace kvostats

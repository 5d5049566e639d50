#include "kvostats-cli/common/run_output.h"

#include <unistd.h>

#include <cerrno>

#include "kvostats-core/base/os_error.h"

namespace kvostats {

Result<void> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

int report_failure(const Error& error) {
  // Nothing more can be done when standard error itself fails.
  (void)write_all(STDERR_FILENO, error.report());
  return 1;
}

}  // namespace kvostats

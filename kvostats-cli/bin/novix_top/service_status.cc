#include "kvostats-cli/bin/novix_top/service_status.h"

#include <signal.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "kvostats-core/base/decimal.h"
#include "kvostats-core/base/file_text.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {

ServiceStatus check_service_status(std::string_view pid_file) {
  const auto text = read_utf8_file(std::string(pid_file));
  if (!text) return ServiceStatus::Stopped;
  const auto pid = parse_signed(trim_unicode(*text), INT32_MIN, INT32_MAX);
  if (!pid || *pid <= 0) return ServiceStatus::DeadButLocked;
  // Signal 0 only asks whether the process exists. A process we may not
  // signal (EPERM) exists all the same.
  if (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH) return ServiceStatus::Running;
  return ServiceStatus::DeadButLocked;
}

}  // namespace kvostats

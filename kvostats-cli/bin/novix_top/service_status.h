// Whether the statistics daemon runs, judged by its pid file: a missing or
// unreadable file means it was stopped; a file that names no live process
// means it died without cleaning up.
#pragma once

#include <string_view>

#include "kvostats-core/system_paths.h"

namespace kvostats {

enum class ServiceStatus { Running, Stopped, DeadButLocked };

ServiceStatus check_service_status(std::string_view pid_file = DAEMON_PID_FILE);

}  // namespace kvostats

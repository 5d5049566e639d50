// The marker file whose times tell the quellor's tooling that a superuser or
// a reseller looked at the report recently.
#pragma once

#include <string_view>

#include "kvostats-core/system_paths.h"

namespace kvostats {

/// Creates the marker when missing (mode 0666 less the umask, never
/// truncated) and sets its access and modification times to now. A symbolic
/// link, FIFO, socket or directory in its place is left untouched. Failures
/// are ignored: the marker is a courtesy, not part of the report.
void touch_quellor_marker(std::string_view path = QUELLOR_MARKER_FILE);

}  // namespace kvostats

#include "kvostats-cli/bin/novix_top/quellor_marker.h"

#include <fcntl.h>
#include <utime.h>

#include <string>

#include "kvostats-core/base/unique_fd.h"

namespace kvostats {

void touch_quellor_marker(std::string_view path) {
  const std::string p(path);
  { UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666)); }
  (void)::utime(p.c_str(), nullptr);
}

}  // namespace kvostats

#include "kvostats-cli/bin/novix_top/quellor_marker.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "kvostats-core/base/unique_fd.h"

namespace kvostats {

void touch_quellor_marker(std::string_view path) {
  // Anybody who may write in the marker's directory could put a link there
  // to a file of the superuser's, or a FIFO that blocks: the marker is opened
  // without following a link and without blocking, and only a regular file
  // has its times set, through the descriptor that was checked.
  const std::string p(path);
  const UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666));
  if (!fd) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  (void)::futimens(fd.get(), nullptr);
}

}  // namespace kvostats

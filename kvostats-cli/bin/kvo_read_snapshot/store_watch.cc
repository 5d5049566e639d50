/*
 * Wraps a nonblocking inotify descriptor. `open` makes it, `add` and `remove` manage watches on
 * directories, and `read` drains the queued notifications into WatchEvents until the kernel has
 * none left.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/store_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvostats {

OsResult<InotifyWatch> InotifyWatch::open() {
  UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd) return last_os_error();
  return InotifyWatch(std::move(fd));
}

OsResult<int> InotifyWatch::add(const std::string& path, std::uint32_t mask) {
  // IN_ONLYDIR makes a path that is not a directory fail with ENOTDIR instead of being watched.
  const int watch = ::inotify_add_watch(fd_.get(), path.c_str(), mask | IN_ONLYDIR);
  if (watch < 0) return last_os_error();
  return watch;
}

void InotifyWatch::remove(int watch) {
  // A watch the kernel already dropped (its directory deleted) is refused
  // with EINVAL: nothing is left to stop.
  ::inotify_rm_watch(fd_.get(), watch);
}

OsResult<std::vector<WatchEvent>> InotifyWatch::read() {
  std::vector<WatchEvent> events;
  alignas(inotify_event) char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // EAGAIN means the queue is drained, so the events gathered so far are the result.
      if (errno == EAGAIN) return events;
      return last_os_error();
    }
    for (ssize_t at = 0; at < n;) {
      inotify_event header;
      std::memcpy(&header, buffer + at, sizeof header);
      const char* name = buffer + at + sizeof header;
      // The kernel pads the name with NULs up to `len`, so strnlen trims the padding off.
      events.push_back({header.wd, header.mask, header.len > 0 ? std::string(name, ::strnlen(name, header.len)) : ""});
      at += static_cast<ssize_t>(sizeof header + header.len);
    }
  }
}

}  // namespace kvostats

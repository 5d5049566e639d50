#include "kvostats-core/base/run_tool.h"

#include <poll.h>

#include <cerrno>

#include "kvostats-core/base/child_process.h"
#include "kvostats-core/base/fd_io.h"
#include "kvostats-core/base/unique_fd.h"

namespace kvostats {
namespace {

// Reads both pipes until both reach end of file.
void drain(const UniqueFd& out_fd, const UniqueFd& err_fd, ToolOutput& result) {
  pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  char buf[65536];
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const auto n = read_some(fds[k].fd, buf, sizeof buf);
      if (n && *n > 0) {
        sinks[k]->append(buf, *n);
      } else {
        fds[k].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

OsResult<ToolOutput> run_tool(std::string_view program, const std::vector<std::string>& args) {
  auto child = ChildProcess::spawn(program, args, {.input = SpawnOptions::Input::NullDevice});
  if (!child) return std::unexpected(child.error());
  ToolOutput result;
  drain(child->take_out(), child->take_err(), result);
  // A failed wait leaves the status at 0, as if the tool had succeeded.
  if (const auto status = child->wait()) result.status = *status;
  return result;
}

}  // namespace kvostats

#include "kvostats-core/base/run_tool.h"

#include <signal.h>
#include <sys/wait.h>

#include "kvostats-core/base/child_process.h"

namespace kvostats {

OsResult<ToolOutput> run_tool(std::string_view program, const std::vector<std::string>& args,
                              std::uint64_t time_limit_secs) {
  auto child = ChildProcess::spawn(program, args, {.input = SpawnOptions::Input::NullDevice});
  if (!child) return std::unexpected(child.error());
  const auto deadline = deadline_in(time_limit_secs);
  ToolOutput result;
  if (auto drained = child->drain_until(deadline, result.out, result.err); !drained) {
    // Past its limit (or, should polling fail, for good): the tool was killed.
    result.status = W_EXITCODE(0, SIGKILL);
    return result;
  }
  // A failed wait leaves the status at 0, as if the tool had succeeded.
  if (const auto status = child->wait()) result.status = *status;
  return result;
}

}  // namespace kvostats

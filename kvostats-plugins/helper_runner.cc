#include "kvostats-plugins/helper_runner.h"

#include <cerrno>
#include <utility>

#include "kvostats-core/base/child_process.h"
#include "kvostats-core/base/os_error.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {

TextResult<HelperOutput> run_helper(std::string_view program, const std::vector<std::string>& args,
                                    std::uint64_t time_limit_secs) {
  auto child = ChildProcess::spawn(program, args);
  if (!child) return std::unexpected("failed to spawn " + utf8_lossy(program) + ": " + os_error_text(child.error()));
  const auto deadline = deadline_in(time_limit_secs);

  HelperOutput output;
  if (auto drained = child->drain_until(deadline, output.out, output.err); !drained) {
    if (drained.error().code == ETIMEDOUT) {
      return std::unexpected(utf8_lossy(program) + " timed out after " + std::to_string(time_limit_secs) + "s");
    }
    return std::unexpected("failed to wait for helper: " + os_error_text(drained.error()));
  }
  auto status = child->wait();
  if (!status) return std::unexpected("failed to wait for helper: " + os_error_text(status.error()));
  output.status = *status;
  return output;
}

}  // namespace kvostats

#include "kvostats-plugins/helper_runner.h"

#include "kvostats-core/base/os_error.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {

TextResult<HelperOutput> run_helper(std::string_view program, const std::vector<std::string>& args,
                                    std::uint64_t time_limit_secs) {
  RunResult run = run_program(program, args, time_limit_secs);
  if (run) return std::move(*run);
  const RunFailure& failure = run.error();
  switch (failure.kind) {
    case RunFailure::Kind::NotStarted:
      return std::unexpected("failed to spawn " + utf8_lossy(program) + ": " + os_error_text(failure.os));
    case RunFailure::Kind::TimedOut:
      return std::unexpected(utf8_lossy(program) + " timed out after " + std::to_string(time_limit_secs) + "s");
    case RunFailure::Kind::WaitFailed: break;
  }
  return std::unexpected("failed to wait for helper: " + os_error_text(failure.os));
}

}  // namespace kvostats

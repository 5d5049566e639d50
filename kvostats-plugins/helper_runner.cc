/*
 * Runs a helper through run_program and rewords each kind of run failure as the clients' error
 * text; a finished run comes back as it is, whatever its status.
 */
#include "kvostats-plugins/helper_runner.h"

#include "kvostats-core/base/os_error.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {

Result<HelperOutput> run_helper(std::string_view program, const std::vector<std::string>& args,
                                std::uint64_t time_limit_secs) {
  RunResult run = run_program(program, args, time_limit_secs);
  if (run) return std::move(*run);
  const RunFailure& failure = run.error();
  switch (failure.kind) {
    case RunFailure::Kind::NotStarted:
      return std::unexpected(Error("failed to spawn " + utf8_lossy(program)).caused_by(os_error(failure.os)));
    case RunFailure::Kind::TimedOut:
      return std::unexpected(Error(utf8_lossy(program) + " timed out after " + std::to_string(time_limit_secs) + "s"));
    case RunFailure::Kind::WaitFailed: break;
  }
  // Reached by WaitFailed, and by any kind the switch does not return for, with the OS error as
  // its cause.
  return std::unexpected(Error("failed to wait for helper").caused_by(os_error(failure.os)));
}

}  // namespace kvostats

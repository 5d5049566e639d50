/*
 * Spawns the child, then drains both streams until one deadline fixed from the limit, then reaps
 * it. Each step that fails becomes a RunFailure carrying whatever output was captured up to then.
 */
#include "kvostats-core/base/program_runner.h"

#include <cerrno>
#include <utility>

namespace kvostats {

RunResult run_program(std::string_view program, const std::vector<std::string>& args, std::uint64_t time_limit_secs,
                      const SpawnOptions& options) {
  auto child = ChildProcess::spawn(program, args, options);
  if (!child) return std::unexpected(RunFailure{RunFailure::Kind::NotStarted, child.error(), {}, {}});
  const auto deadline = deadline_in(time_limit_secs);
  HelperOutput output;
  auto failed = [&output](RunFailure::Kind kind, OsError os) {
    return std::unexpected(RunFailure{.kind = kind, .os = os, .out = std::move(output.out), .err = std::move(output.err)});
  };
  if (auto drained = child->drain_until(deadline, output.out, output.err); !drained) {
    // ETIMEDOUT from the drain is the only sign that the limit was reached; any other drain error
    // is reported as a failed wait.
    const bool late = drained.error().code == ETIMEDOUT;
    return failed(late ? RunFailure::Kind::TimedOut : RunFailure::Kind::WaitFailed, drained.error());
  }
  const auto status = child->wait();
  if (!status) return failed(RunFailure::Kind::WaitFailed, status.error());
  output.status = *status;
  return output;
}

}  // namespace kvostats

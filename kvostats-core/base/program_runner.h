// Runs an outside program to completion and captures what it prints: started
// by absolute path with an argument list (no shell), no descriptor of the
// caller reaching it beyond its standard streams, both output streams drained
// together so neither can block it, and one time limit after which it and
// everything it started with it are killed. Every caller that runs a program
// (system tools and the suite's helpers alike) goes through here and turns the
// one result into its own fallback. When the call returns, the child has been
// reaped and its process group killed, on every path.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kvostats-core/base/child_process.h"
#include "kvostats-core/base/os_error.h"

namespace kvostats {

/// Seconds a system tool may run, as long as a control-panel helper may.
inline constexpr std::uint64_t TOOL_TIME_LIMIT_SECS = 30;

/// What a run that was not cut short produced. The streams are named `out`
/// and `err` because `stdout` and `stderr` are macros of <cstdio>.
struct HelperOutput {
  std::string out;  ///< everything written to standard output, undecoded
  std::string err;  ///< everything written to standard error, undecoded
  int status = 0;   ///< raw wait status; 0 exactly when the program exited with code 0
};

/// A run that gave no wait status.
struct RunFailure {
  enum class Kind {
    NotStarted,  ///< no child exists; nothing was captured
    TimedOut,    ///< killed with its group at the limit; `os` is ETIMEDOUT
    WaitFailed,  ///< polling or reaping the child failed; it is gone now
  };
  Kind kind = Kind::NotStarted;
  OsError os;
  std::string out;  ///< what it wrote to standard output until then
  std::string err;  ///< what it wrote to standard error until then
};

using RunResult = std::expected<HelperOutput, RunFailure>;

/// Runs `program` with `args` after its name, as the leader of a process
/// group of its own (child_process.h), standard input as `options` say. A
/// non-zero exit or a death by a signal is no failure here: it comes back in
/// `status`. TimedOut when the program, or a process it left holding one of its
/// pipes, still runs `time_limit_secs` whole seconds after the start (0: at
/// the first check); the pipes are then given up, so nothing it started can
/// hold the call longer. Safe to call from several threads at once.
RunResult run_program(std::string_view program, const std::vector<std::string>& args, std::uint64_t time_limit_secs,
                      const SpawnOptions& options = {});

}  // namespace kvostats

// Runs one helper program of the statistics suite as a child process under a
// time limit, capturing everything it writes. The call is self-contained: when
// it returns, the child has been reaped, both reader threads joined and every
// descriptor it opened closed, on every path.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kvostats-core/base/error.h"

namespace kvostats {

/// What a helper run that was not cut short produced. The streams are named
/// `out` and `err` because `stdout` and `stderr` are macros of <cstdio>.
struct HelperOutput {
  std::string out;  ///< everything written to standard output, undecoded
  std::string err;  ///< everything written to standard error, undecoded
  int status = 0;   ///< raw wait status; 0 exactly when the helper exited with code 0
};

/// Longest wait between two checks of a running helper.
inline constexpr std::chrono::milliseconds HELPER_POLL_INTERVAL{50};

/// Runs `program` (an absolute path, executed directly: no shell, no search)
/// with `args` after its name. Standard input, environment and working
/// directory are inherited; standard output and error go to pipes drained by
/// two threads; no other descriptor of the caller reaches the helper.
///
/// A non-zero exit or a death by a signal is not an error here: it comes back
/// in `status`. Errors: "failed to spawn <program>: <os error text>" (also when
/// the pipes cannot be made), "failed to wait for helper: <os error text>",
/// "<program> timed out after <n>s" (the helper is killed at the first check at
/// or after `time_limit_secs` whole seconds; 0 kills it at the first check),
/// and "failed to start helper output reader: <os error text>" when a reader
/// thread cannot be created. After an error the helper has been killed and reaped.
///
/// The call returns only when both pipes reach end of file: a process the
/// helper left behind holding one of them keeps the call waiting.
TextResult<HelperOutput> run_helper(std::string_view program, const std::vector<std::string>& args,
                                    std::uint64_t time_limit_secs);

}  // namespace kvostats

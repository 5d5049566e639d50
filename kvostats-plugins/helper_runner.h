// Runs one helper program of the statistics suite through the program runner
// (program_runner.h), its failures told in the helper clients' error texts.
// The call is self-contained: when it returns, the child has been reaped, its
// process group killed and every descriptor it opened closed, on every path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kvostats-core/base/error.h"
#include "kvostats-core/base/program_runner.h"

namespace kvostats {

/// Runs `program` (an absolute path, executed directly: no shell, no search)
/// with `args` after its name, as the leader of a process group of its own.
/// Standard input, environment and working directory are inherited; standard
/// output and error go to pipes drained together; no other descriptor of the
/// caller reaches the helper. Safe to call from several threads at once.
///
/// A non-zero exit or a death by a signal is not an error here: it comes back
/// in `status`. Errors, as one_line() gives them: "failed to spawn <program>:
/// <os error text>" (also when the pipes cannot be made), "failed to wait for
/// helper: <os error text>" (each with the OS error as its cause), and
/// "<program> timed out after <n>s" when the helper, or a process it left
/// holding one of its pipes, is still running `time_limit_secs` whole seconds
/// after the start (0: at the first check). At the limit the helper's whole
/// process group is killed and the pipes are given up, so nothing it started
/// can hold the call longer. When the call returns, the helper has been
/// reaped and whatever was left of its group killed.
Result<HelperOutput> run_helper(std::string_view program, const std::vector<std::string>& args,
                                std::uint64_t time_limit_secs);

}  // namespace kvostats

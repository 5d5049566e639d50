// Runs a system tool to completion and captures what it prints: started by
// absolute path with an argument list (no shell), standard input from the null
// device, no other descriptor of the caller reaching it, both output streams
// drained together so neither can block the tool, and a time limit after which
// the tool and everything it started with it are killed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kvostats-core/base/os_error.h"

namespace kvostats {

/// Seconds a system tool may run, as long as a control-panel helper may.
inline constexpr std::uint64_t TOOL_TIME_LIMIT_SECS = 30;

struct ToolOutput {
  std::string out;
  std::string err;
  int status = 0;  ///< raw wait status
};

/// The tool's output and wait status, or the OS error of a failed start. A
/// tool still running `time_limit_secs` after its start, or whose leftovers
/// still hold its output then, is killed with its whole process group and
/// comes back as a tool killed by SIGKILL, with what it wrote until then: to
/// the caller it failed as any killed tool does.
OsResult<ToolOutput> run_tool(std::string_view program, const std::vector<std::string>& args,
                              std::uint64_t time_limit_secs);

}  // namespace kvostats

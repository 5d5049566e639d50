// Runs a system tool to completion and captures what it prints: started by
// absolute path with an argument list (no shell), standard input from the null
// device, no other descriptor of the caller reaching it, both output streams
// drained together so neither can block the tool. There is no time limit:
// this is for the quick, local tools of the quellor.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kvostats-core/base/os_error.h"

namespace kvostats {

struct ToolOutput {
  std::string out;
  std::string err;
  int status = 0;  ///< raw wait status
};

/// The tool's output and wait status, or the OS error of a failed start.
OsResult<ToolOutput> run_tool(std::string_view program, const std::vector<std::string>& args);

}  // namespace kvostats

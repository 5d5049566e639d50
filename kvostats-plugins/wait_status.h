// The one rendering of a raw wait status (as waitpid reports it) used in every
// message about how a helper ended: "exit status: 1", "signal: 9 (SIGKILL)".
#pragma once

#include <string>

namespace kvostats {

/// "exit status: <code>"; "signal: <n> (<NAME>)" with " (core dumped)" when a
/// core was written; "stopped (not terminated) by signal: <n> (<NAME>)";
/// "continued (WIFCONTINUED)"; else "unrecognised wait status: <dec> 0x<hex>".
/// Signals without a Linux name in the table are written as the number alone.
std::string wait_status_text(int status);

}  // namespace kvostats

// How the two programs' run flows speak to the standard streams: whole texts
// written with write_all() (write(2), retrying interruptions and short writes)
// so a failed write is seen, and the one error report of a failed run.
#pragma once

#include <string_view>

#include "kvostats-cli/common/command_line.h"
#include "kvostats-core/base/error.h"

namespace kvostats {

/// Writes "Error: " and the error with its causes to standard error; returns 1,
/// the exit status of a failed run.
int report_failure(const Error& error);

/// Ends a run at its command line: help and version on standard output, a
/// usage error on standard error; returns its exit status.
int end_command_line(const CommandLineExit& stop);

/// Runs `run`, turning what no step reports as a value (memory or threads
/// running out) into an error report and status 1 instead of an abort.
int run_guarded(int (*run)(int, char**), int argc, char** argv);

}  // namespace kvostats

/*
 * Links a run to the standard streams: the stopped command line writes its text and returns its
 * status, and failures are reported on standard error with status 1.
 */
#include "kvostats-cli/common/run_output.h"

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <new>

#include "kvostats-core/base/fd_io.h"
#include "kvostats-core/base/os_error.h"

namespace kvostats {

int report_failure(const Error& error) {
  // Nothing more can be done when standard error itself fails.
  (void)write_all(STDERR_FILENO, error.report());
  return 1;
}

int end_command_line(const CommandLineExit& stop) {
  // Status 0 (help or version) goes to standard output; any other status sends the usage error to
  // standard error.
  const auto written = stop.status == 0 ? write_all(STDOUT_FILENO, stop.out) : write_all(STDERR_FILENO, stop.err);
  if (!written) return report_failure(os_error(written.error()));
  return stop.status;
}

int run_guarded(int (*run)(int, char**), int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported as the ENOMEM system error, not through the text of the
    // exception.
    return report_failure(os_error(ENOMEM));
  } catch (const std::exception& e) {
    return report_failure(Error(e.what()));
  } catch (...) {
    return report_failure(Error("unexpected failure"));
  }
}

}  // namespace kvostats

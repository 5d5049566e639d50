/*
 * Runs the usage monitor with standard input on the null device and merges its output only when it
 * exited with status 0.
 */
#include "kvostats-core/vornic.h"

#include "kvostats-core/base/program_runner.h"
#include "kvostats-core/base/utf8.h"
#include "kvostats-core/monitor_output.h"

namespace kvostats {

void merge_live_usage(UsageMap& usage, std::string_view vornic) {
  const auto run = run_program(vornic, {"-c"}, TOOL_TIME_LIMIT_SECS, {.input = SpawnOptions::Input::NullDevice});
  if (!run || run->status != 0) return;
  // Invalid UTF-8 bytes are replaced rather than refusing the output.
  merge_monitor_output(usage, utf8_lossy(run->out));
}

}  // namespace kvostats

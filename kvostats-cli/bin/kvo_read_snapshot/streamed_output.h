// The outputs written snapshot by snapshot instead of from a list: JSON Lines,
// and following the store (in the text report form or as JSON Lines). Neither
// holds the selection, so the retained-heap cap does not cut them short. Each
// JSON Lines record carries the keys a log store files it by (log_record_keys.h).
// With a cursor file the run holds the cursor's lock, checks that a position
// can be saved before printing, starts where the file's position says and saves the
// position once the output is flushed (after each snapshot while following),
// so across runs each snapshot is printed once; a run killed between writing
// and saving prints the last ones again rather than losing any. A file that
// lands later than the late window is named in a warning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kvostats-cli/bin/kvo_read_snapshot/output_sink.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_position.h"
#include "kvostats-cli/bin/kvo_read_snapshot/store_layout.h"
#include "kvostats-cli/common/time_range.h"
#include "kvostats-core/base/error.h"

namespace kvostats {

struct StreamedOutput {
  std::optional<std::uint32_t> uid;
  TimeRange range;  ///< not used when the cursor file holds a position
  bool json_lines = false;  ///< else each snapshot in the text report form
  bool compact = false;
  bool follow = false;
  std::optional<std::string> cursor_file;
  /// How long after the time in its name a file may land and still be
  /// printed by a follow or a later cursor run.
  std::int64_t late_window = DEFAULT_LATE_WINDOW;
};

/// Writes the output into `output`, and closes it. The sink is opened when
/// the first pass over the store has succeeded (so a failed scan leaves an output file untouched), and
/// nothing is written for an empty selection. A follow ends with success at
/// SIGINT, SIGTERM or SIGHUP, which it blocks (before any thread starts) and
/// takes from a signalfd, and when the reader of standard output goes away
/// while it waits (so `-f | head -1` ends at once, not at the next snapshot).
/// Errors: the cursor's lock and save check
/// (cursor_guard.h), the cursor file's, the scan's, the sink's,
/// "Failed to watch the snapshot store" with the OS error as cause.
Result<void> write_streamed_output(const StreamedOutput& request, RunOutput& output,
                                   std::string_view root = SNAPSHOT_STORE_ROOT);

}  // namespace kvostats

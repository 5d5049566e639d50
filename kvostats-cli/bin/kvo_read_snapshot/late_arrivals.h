// Snapshot files that landed later than a run waits for them. A position
// forgets the files below its edge, so a file that lands there is one no run
// will print: it landed more than the late window after the time in its
// name. The kernel sets a file's change time when it is renamed, linked or
// written into place, so the files below the edge that changed after the
// moment the store was last seen whole are those that came too late. Only
// the account directories changed since then are looked into.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/store_layout.h"

namespace kvostats {

/// A snapshot file that came after the window, and how long after the time
/// in its name it came, in seconds.
struct LateArrival {
  std::string path;
  std::int64_t late = 0;
  friend bool operator==(const LateArrival&, const LateArrival&) = default;
};

/// The time on the clock the kernel stamps files with (the coarse real-time
/// clock), in nanoseconds: a file that lands after this reading carries a
/// change time at or after it.
std::int64_t file_clock_ns();

/// The snapshot files of the account `uid` (or of every account) under
/// `root` named before `edge` that landed at or after `seen_until` (on the
/// file clock, in nanoseconds), in
/// (directory, name) order. Directories and files that cannot be read are
/// passed over: the scan that follows names them.
std::vector<LateArrival> late_arrivals(std::optional<std::uint32_t> uid, std::int64_t edge, std::int64_t seen_until,
                                       std::string_view root = SNAPSHOT_STORE_ROOT);

/// The warning for a file that came after a window of `window` seconds.
std::string late_arrival_warning(const LateArrival& file, std::int64_t window);

}  // namespace kvostats

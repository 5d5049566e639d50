// Where a run that ships snapshots stopped, so the next run goes on from
// there printing each snapshot exactly once. The daemon may rename a file
// into place some time after the time in its name, so one time is not
// enough: the position is an edge time below which every file has been dealt
// with, plus the files at or above it already printed. A run keeps the edge
// the late window behind the moment it last saw everything that had landed,
// so a file up to that late is still printed once. The edge only moves
// forward, and files below it are forgotten, which keeps the position as
// small as the snapshots of that window. A file that lands below the edge
// came later than the window allowed; the moment everything was last seen
// tells it from the files dealt with before (see late_arrivals.h).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "kvostats-core/base/error.h"

namespace kvostats {

/// How long after the time in its name a snapshot file may land and still be
/// printed, unless the run sets another window.
inline constexpr std::int64_t DEFAULT_LATE_WINDOW = 3600;
/// The widest window a run may set: the position holds every file printed
/// within it (see CURSOR_FILE_CAP).
inline constexpr std::int64_t MAX_LATE_WINDOW = 86400;
/// The version written into, and the only one accepted from, a saved position.
inline constexpr std::int64_t POSITION_VERSION = 1;

class SnapshotPosition {
 public:
  explicit SnapshotPosition(std::int64_t since) : since_(since) {}

  std::int64_t since() const { return since_; }
  /// Whether the file `name` (timestamp `time`) of the account directory
  /// named `account` is still to be printed.
  bool wanted(std::string_view account, std::string_view name, std::int64_t time) const;
  /// Notes the file as printed; one below the edge needs no note.
  void record(std::string_view account, std::string_view name, std::int64_t time);
  /// Moves the edge up to `since` (never down) and forgets what lies below it.
  void advance(std::int64_t since);
  std::size_t printed_count() const { return printed_.size(); }
  /// The moment at which every file that had landed was last seen (printed,
  /// or found below the edge), in nanoseconds on the clock files are stamped
  /// with (file_clock_ns); none until a run has seen the whole store.
  std::optional<std::int64_t> seen_until() const { return seen_until_; }
  void set_seen_until(std::int64_t when) { seen_until_ = when; }

  /// The position as one compact JSON document:
  /// {"printed":[["<account>","<file name>"],...],"seen_ns":T,"since":S,"version":1},
  /// "seen_ns" only when known (a position saved without it reads as not known).
  std::string to_text() const;
  /// The position a text of to_text() holds; an error says what is wrong
  /// (not JSON, an unknown version, a member missing or malformed).
  static Result<SnapshotPosition> from_text(std::string_view text);

 private:
  std::int64_t since_;
  std::optional<std::int64_t> seen_until_;
  std::set<std::tuple<std::int64_t, std::string, std::string>> printed_;  ///< time, account, name
};

}  // namespace kvostats

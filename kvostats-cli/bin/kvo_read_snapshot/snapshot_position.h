// Where a run that ships snapshots stopped, so the next run goes on from
// there printing each snapshot exactly once. The daemon may rename a file
// into place up to LATE_ARRIVAL_WINDOW seconds after the time in its name, so
// one time is not enough: the position is an edge time below which every
// file has been dealt with, plus the files at or above it already printed.
// The edge only moves forward, and files below it are forgotten, which keeps
// the position as small as the snapshots of that window.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "kvostats-core/base/error.h"

namespace kvostats {

/// Longest time after the time in its name that a snapshot file may land.
inline constexpr std::int64_t LATE_ARRIVAL_WINDOW = 600;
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

  /// The position as one compact JSON document:
  /// {"printed":[["<account>","<file name>"],...],"since":S,"version":1}.
  std::string to_text() const;
  /// The position a text of to_text() holds; an error says what is wrong
  /// (not JSON, an unknown version, a member missing or malformed).
  static Result<SnapshotPosition> from_text(std::string_view text);

 private:
  std::int64_t since_;
  std::set<std::tuple<std::int64_t, std::string, std::string>> printed_;  ///< time, account, name
};

}  // namespace kvostats

// The snapshot reader's diagnostics output: events that pass a level filter
// (taken from the KVO_LOG environment variable, "warn" by default) become one
// time-stamped line each on standard error. A line is formatted whole and
// handed to the kernel in one write, so lines never interleave; a failed write
// loses the line and nothing else.
#pragma once

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvostats-core/base/events.h"

namespace kvostats {

/// Target of every event this program emits.
inline constexpr std::string_view READER_TARGET = "kvo_read_snapshot";
/// Environment variable holding the filter directives.
inline constexpr std::string_view LOG_FILTER_VARIABLE = "KVO_LOG";
inline constexpr std::string_view DEFAULT_LOG_FILTER = "warn";

/// Which events are shown: the most verbose level shown per target.
/// Directives are separated by commas; each is a level name ("error", "warn",
/// "info", "debug", "trace" or "off"), setting the level for every target, or
/// "target=level". A target directive applies to every event target that
/// begins with its text; the longest such directive wins. Without a bare level
/// directive, events of targets no directive names are not shown.
class LogFilter {
 public:
  /// Shows events at `level` or more severe for every target.
  static LogFilter everything_at(std::optional<Level> level);

  /// Nothing when any directive is invalid; empty directives are skipped.
  /// A text without any directive yields nothing as well.
  static std::optional<LogFilter> parse(std::string_view text);

  bool allows(Level level, std::string_view target) const;

 private:
  struct TargetDirective {
    std::string target;
    std::optional<Level> level;  ///< nothing: "off"
  };
  std::optional<Level> default_level_;
  std::vector<TargetDirective> targets_;
};

/// The filter of the environment variable's value (nullptr when unset):
/// the default "warn" when it is unset, not UTF-8, empty or invalid.
LogFilter log_filter_from_env(const char* value);

/// Whether lines are coloured, given NO_COLOR (nullptr when unset): on unless
/// it holds non-empty valid UTF-8 text.
bool colour_from_env(const char* no_color);

/// One event line with its line feed: "2024-03-05T14:07:09.123456Z  WARN text".
/// With `colour`, the timestamp is dimmed and the level word coloured.
std::string format_event_line(std::chrono::system_clock::time_point when, Level level,
                              std::string_view message, bool colour);

/// Writes the events its filter lets through to `fd`, one line each.
class DiagnosticsSink final : public EventSink {
 public:
  DiagnosticsSink(LogFilter filter, bool colour, int fd = STDERR_FILENO);

  bool enabled(Level level, std::string_view target) const override;
  void write(Level level, std::string_view target, std::string_view message) override;

 private:
  LogFilter filter_;
  bool colour_;
  int fd_;
};

/// Installs the process-wide diagnostics sink from KVO_LOG and NO_COLOR.
/// Later calls change nothing.
void init_diagnostics();

}  // namespace kvostats

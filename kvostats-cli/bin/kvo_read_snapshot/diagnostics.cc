/*
 * Turns the text of a log-filter variable into per-target level thresholds, and writes each event
 * that passes as one formatted line to a file descriptor. LogFilter::parse splits the text on
 * commas into a bare default level and target directives that match by prefix. allows takes the
 * longest matching directive, or the default when none matches. A DiagnosticsSink holds a filter,
 * a colour choice and a descriptor; it checks the filter, formats the line with format_event_line
 * and writes it in a loop. init_diagnostics builds one sink from the environment under a once flag
 * and installs it for the process.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/diagnostics.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

// Only `a` is lowered, so `b` must already be lower case, as every literal passed here is.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// A level name as written in a directive: false for an unknown name;
// otherwise `level` is the most verbose level shown, nothing for "off".
bool parse_level_name(std::string_view name, std::optional<Level>& level) {
  // level_shown compares the enum's integer values, which rise from Error to Trace, as the tests'
  // probes bear out.
  static constexpr std::pair<std::string_view, Level> LEVELS[] = {
      {"error", Level::Error}, {"warn", Level::Warn},   {"info", Level::Info},
      {"debug", Level::Debug}, {"trace", Level::Trace},
  };
  for (const auto& [text, value] : LEVELS) {
    if (equals_ignoring_ascii_case(name, text)) {
      level = value;
      return true;
    }
  }
  // An unknown name and "off" both leave `level` empty, and only the return value tells them
  // apart: "off" yields a threshold that shows nothing, while an unknown name rejects the whole
  // filter.
  level.reset();
  return equals_ignoring_ascii_case(name, "off");
}

bool level_shown(Level level, std::optional<Level> most_verbose) {
  // An empty threshold shows nothing. With a threshold of Warn, Error and Warn pass and Info does
  // not.
  return most_verbose && static_cast<int>(level) <= static_cast<int>(*most_verbose);
}

std::string_view level_word(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    // Padded to five columns so the message starts at the same column for every level.
    case Level::Warn: return " WARN";
    case Level::Info: return " INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?????";
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";  // red
    case Level::Warn: return "\x1b[33m";   // yellow
    case Level::Info: return "\x1b[32m";   // green
    case Level::Debug: return "\x1b[34m";  // blue
    case Level::Trace: return "\x1b[35m";  // magenta
  }
  return "";
}

// Each dimmed or coloured part is followed by RESET so the styling does not run into the message.
constexpr std::string_view DIM = "\x1b[2m";
constexpr std::string_view RESET = "\x1b[0m";

}  // namespace

LogFilter LogFilter::everything_at(std::optional<Level> level) {
  LogFilter filter;
  // With no target directives, allows falls back to this level for every target.
  filter.default_level_ = level;
  return filter;
}

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter filter;
  bool any = false;
  while (true) {
    // substr with npos takes the rest of the text. Empty pieces, as in "debug," or ",", are
    // skipped and do not count towards `any`.
    const std::size_t comma = text.find(',');
    const std::string_view directive = text.substr(0, comma);
    if (!directive.empty()) {
      const std::size_t eq = directive.find('=');
      std::optional<Level> level;
      if (eq == std::string_view::npos) {
        if (!parse_level_name(directive, level)) return std::nullopt;
        // A later bare level replaces an earlier one: "info,error" keeps Error.
        filter.default_level_ = level;
      } else {
        const std::string_view target = directive.substr(0, eq);
        // Only the first '=' splits, so "a=b=c" gives the level text "b=c", which is rejected.
        // Nothing is trimmed, so " debug" fails.
        if (target.empty() || !parse_level_name(directive.substr(eq + 1), level)) return std::nullopt;
        // Kept in input order, which allows uses to break ties.
        filter.targets_.push_back({std::string(target), level});
      }
      any = true;
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // Text with no non-empty directive, such as "" or ",", is rejected so the caller falls back to
  // its default.
  if (!any) return std::nullopt;
  return filter;
}

bool LogFilter::allows(Level level, std::string_view target) const {
  const TargetDirective* best = nullptr;
  for (const TargetDirective& d : targets_) {
    // Of equally specific directives the later one wins.
    if (target.starts_with(d.target) && (best == nullptr || d.target.size() >= best->target.size())) {
      best = &d;
    }
  }
  // A matching directive replaces the default even when it is "off": "debug,kvo_read_snapshot=off"
  // hides every reader event.
  return level_shown(level, best != nullptr ? best->level : default_level_);
}

LogFilter log_filter_from_env(const char* value) {
  // An unset variable, invalid UTF-8, an empty value or any bad directive falls back to the
  // default as a whole; the valid directives are not kept.
  if (value != nullptr && is_valid_utf8(value)) {
    if (auto parsed = LogFilter::parse(value)) return *std::move(parsed);
  }
  // Dereferenced without a check because DEFAULT_LOG_FILTER is "warn", which parse accepts.
  return *LogFilter::parse(DEFAULT_LOG_FILTER);
}

bool colour_from_env(const char* no_color) {
  // Any non-empty valid value turns colour off, "0" included.
  return no_color == nullptr || *no_color == '\0' || !is_valid_utf8(no_color);
}

std::string format_event_line(std::chrono::system_clock::time_point when, Level level,
                              std::string_view message, bool colour) {
  using namespace std::chrono;
  // Microseconds are truncated, not rounded. floor rounds down for times before the epoch too:
  // -1000 ns gives -1 s plus 999999 µs, stamped 23:59:59.999999 of the day before.
  const auto since_epoch = floor<microseconds>(when.time_since_epoch());
  const auto seconds = floor<std::chrono::seconds>(since_epoch);
  const auto micros = (since_epoch - seconds).count();
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[64];
  const int n = std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ",
                              tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                              tm.tm_sec, static_cast<int>(micros));
  // A negative snprintf result leaves the stamp empty.
  const std::string_view stamp_text(stamp, n > 0 ? static_cast<std::size_t>(n) : 0);

  std::string line;
  // The 32 extra bytes hold the escape codes, level word, blanks and line feed.
  line.reserve(stamp_text.size() + message.size() + 32);
  if (colour) {
    line.append(DIM).append(stamp_text).append(RESET).append(" ");
    line.append(level_colour(level)).append(level_word(level)).append(RESET);
  } else {
    line.append(stamp_text).append(" ").append(level_word(level));
  }
  line.append(" ").append(message).append("\n");
  return line;
}

DiagnosticsSink::DiagnosticsSink(LogFilter filter, bool colour, int fd)
    : filter_(std::move(filter)), colour_(colour), fd_(fd) {}

bool DiagnosticsSink::enabled(Level level, std::string_view target) const {
  return filter_.allows(level, target);
}

void DiagnosticsSink::write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level, target)) return;
  // Restored afterwards, so logging between a failing call and the caller's check of errno leaves
  // errno as the caller expects.
  const int saved_errno = errno;
  const std::string line =
      format_event_line(std::chrono::system_clock::now(), level, message, colour_);
  std::string_view rest = line;
  while (!rest.empty()) {
    // write may take only part of the line, so each pass sends what is left. An interrupted call
    // retries the same bytes.
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the line is lost; diagnostics never stop the run
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  errno = saved_errno;
}

void init_diagnostics() {
  static std::once_flag once;
  // call_once makes concurrent first callers wait for one installation. Later calls do not read
  // the environment again.
  std::call_once(once, [] {
    // Copied so getenv gets a NUL-terminated string from the string_view constant.
    const std::string variable(LOG_FILTER_VARIABLE);
    // Never destroyed: events may be emitted until the process ends.
    auto* sink = new DiagnosticsSink(log_filter_from_env(std::getenv(variable.c_str())),
                                     colour_from_env(std::getenv("NO_COLOR")));
    install_event_sink(sink);
  });
}

}  // namespace kvostats

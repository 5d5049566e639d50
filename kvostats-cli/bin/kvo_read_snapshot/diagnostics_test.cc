/*
 * Tests filter parsing against tables of directive texts and probes, the fallbacks for KVO_LOG and
 * NO_COLOR, the exact plain and coloured line layouts at fixed times, and the sink writing through
 * a pipe. The sink tests install a sink on a pipe's write end, emit events through KVO_EVENT,
 * uninstall it, close the write end and read the other end to end of file. Installation from the
 * environment runs in a forked child per case, because init_diagnostics installs only once per
 * process. The parent splits the child's standard error back into messages.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/diagnostics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <csignal>
#include <map>
#include <regex>
#include <set>

#include "kvostats-core/base/unique_fd.h"
#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;
using std::chrono::system_clock;

// Neither this target nor READER_TARGET is a prefix of the other, so a directive naming one can be
// checked not to reach the other.
constexpr std::string_view CORE_TARGET = "kvostats_core::config";

// For each filter text: which of the probes it lets through.
struct FilterCase {
  std::string text;
  bool valid;
  // Each probe is a level, an event target and the value allows should return for them.
  std::vector<std::tuple<Level, std::string_view, bool>> probes;
};

TEST(LogFilter, DirectivesDecideWhatIsShown) {
  // "kvostats_core=info" passes core events because "kvostats_core::config" begins with it. The
  // two core cases in both orders check that the longer directive wins wherever it stands. "
  // debug" and "=debug" check that nothing is trimmed and that a target must be non-empty.
  const std::vector<FilterCase> cases = {
      {"warn", true,
       {{Level::Error, READER_TARGET, true},
        {Level::Warn, READER_TARGET, true},
        {Level::Info, READER_TARGET, false},
        {Level::Warn, CORE_TARGET, true},
        {Level::Debug, CORE_TARGET, false}}},
      {"debug", true,
       {{Level::Debug, READER_TARGET, true},
        {Level::Trace, READER_TARGET, false},
        {Level::Debug, CORE_TARGET, true}}},
      {"trace", true, {{Level::Trace, READER_TARGET, true}}},
      {"error", true, {{Level::Error, READER_TARGET, true}, {Level::Warn, READER_TARGET, false}}},
      {"off", true, {{Level::Error, READER_TARGET, false}, {Level::Error, CORE_TARGET, false}}},
      {"DEBUG", true, {{Level::Debug, READER_TARGET, true}}},
      {"kvo_read_snapshot=debug", true,
       {{Level::Debug, READER_TARGET, true},
        {Level::Error, CORE_TARGET, false}}},
      {"warn,kvo_read_snapshot=debug", true,
       {{Level::Debug, READER_TARGET, true},
        {Level::Warn, CORE_TARGET, true},
        {Level::Info, CORE_TARGET, false}}},
      {"debug,kvo_read_snapshot=off", true,
       {{Level::Error, READER_TARGET, false}, {Level::Debug, CORE_TARGET, true}}},
      {"kvostats_core=info", true,
       {{Level::Info, CORE_TARGET, true}, {Level::Error, READER_TARGET, false}}},
      {"kvostats_core=error,kvostats_core::config=trace", true, {{Level::Trace, CORE_TARGET, true}}},
      {"kvostats_core::config=trace,kvostats_core=error", true, {{Level::Trace, CORE_TARGET, true}}},
      {"info,error", true, {{Level::Info, READER_TARGET, false}}},
      {"debug,", true, {{Level::Debug, READER_TARGET, true}}},
      {"debug,kvo_read_snapshot=loud", false, {}},
      {"loud", false, {}},
      {"kvo_read_snapshot", false, {}},
      {"=debug", false, {}},
      {"kvo_read_snapshot=", false, {}},
      {" debug", false, {}},
      {"", false, {}},
      {",", false, {}},
  };
  for (const FilterCase& c : cases) {
    const auto filter = LogFilter::parse(c.text);
    // Stops the test on a wrong validity before the probe loop dereferences the optional; invalid
    // cases carry no probes.
    ASSERT_EQ(filter.has_value(), c.valid) << c.text;
    for (const auto& [level, target, shown] : c.probes) {
      EXPECT_EQ(filter->allows(level, target), shown)
          << c.text << " level " << static_cast<int>(level) << " target " << target;
    }
  }
}

TEST(LogFilter, EnvironmentValueFallsBackToWarnAsAWhole) {
  // "debug\xff" is not UTF-8 and falls back to "warn", although "debug" alone would parse.
  const std::vector<std::pair<const char*, bool>> cases = {
      // value, whether debug events of the reader are shown
      {nullptr, false},
      {"", false},
      {"debug", true},
      {"kvo_read_snapshot=debug", true},
      {"debug,kvo_read_snapshot=loud", false},
      {"debug\xff", false},
  };
  for (const auto& [value, debug_shown] : cases) {
    const LogFilter filter = log_filter_from_env(value);
    // A std::string cannot be built from nullptr, so the unset case is printed as "(unset)".
    const std::string shown = value == nullptr ? "(unset)" : value;
    EXPECT_EQ(filter.allows(Level::Debug, READER_TARGET), debug_shown) << shown;
    // Every fallback is "warn": warnings pass, info does not.
    if (!debug_shown) {
      // Checks the fallback covers other targets too, as a bare "warn" does.
      EXPECT_TRUE(filter.allows(Level::Warn, READER_TARGET)) << shown;
      EXPECT_TRUE(filter.allows(Level::Warn, CORE_TARGET)) << shown;
      EXPECT_FALSE(filter.allows(Level::Info, READER_TARGET)) << shown;
    }
  }
}

TEST(Colour, OffOnlyForNonEmptyNoColor) {
  EXPECT_TRUE(colour_from_env(nullptr));
  EXPECT_TRUE(colour_from_env(""));
  // Invalid UTF-8 counts as unset, so colour stays on.
  EXPECT_TRUE(colour_from_env("\xff\xfe"));
  EXPECT_FALSE(colour_from_env("1"));
  EXPECT_FALSE(colour_from_env("0"));
}

system_clock::time_point at(std::int64_t unix_nanos) {
  // Nanoseconds since the Unix epoch; negative values lie before it.
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(nanoseconds(unix_nanos)));
}

TEST(EventLine, PlainLayout) {
  // 2024-03-05T14:07:09 UTC plus 123456789 ns: the fraction is truncated.
  const auto when = at(1709647629'123456789);
  const std::vector<std::pair<Level, std::string>> cases = {
      {Level::Error, "2024-03-05T14:07:09.123456Z ERROR m\n"},
      {Level::Warn, "2024-03-05T14:07:09.123456Z  WARN m\n"},
      {Level::Info, "2024-03-05T14:07:09.123456Z  INFO m\n"},
      {Level::Debug, "2024-03-05T14:07:09.123456Z DEBUG m\n"},
      {Level::Trace, "2024-03-05T14:07:09.123456Z TRACE m\n"},
  };
  for (const auto& [level, expected] : cases) {
    EXPECT_EQ(format_event_line(when, level, "m", false), expected);
  }
  // The message is appended, not used as a format, so '%', quotes and a backslash pair come out
  // unchanged.
  EXPECT_EQ(format_event_line(at(0), Level::Warn, "100% \"raw\" \\n", false),
            "1970-01-01T00:00:00.000000Z  WARN 100% \"raw\" \\n\n");
  // -1000 ns floors to -1 s plus 999999 µs, the last microsecond of 1969.
  EXPECT_EQ(format_event_line(at(-1000), Level::Warn, "x", false),
            "1969-12-31T23:59:59.999999Z  WARN x\n");
}

TEST(EventLine, ColouredLayoutDimsTimeAndColoursLevel) {
  const std::string line = format_event_line(at(1709647629'000000000), Level::Warn, "msg", true);
  // Dim, stamp, reset, blank, colour, padded word, reset, blank, message.
  EXPECT_EQ(line, "\x1b[2m2024-03-05T14:07:09.000000Z\x1b[0m \x1b[33m WARN\x1b[0m msg\n");
  // Each level has its own colour.
  std::set<std::string> prefixes;
  for (Level level : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
    const std::string l = format_event_line(at(0), level, "m", true);
    // Skips past the reset that ends the stamp; the next escape is the level colour, taken up to
    // but not including its 'm'.
    const std::size_t start = l.find("\x1b[", 4 + l.find("\x1b[0m"));
    prefixes.insert(l.substr(start, l.find('m', start) - start));
  }
  // Five distinct prefixes mean no two levels share a colour.
  EXPECT_EQ(prefixes.size(), 5u);
}

std::string drain(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST(DiagnosticsSink, WritesOnlyWhatTheFilterLetsThrough) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  DiagnosticsSink sink(*LogFilter::parse("warn"), false, write_end.get());
  // The sink lives on the stack, so it is uninstalled before the test leaves this scope.
  install_event_sink(&sink);
  bool built = false;
  // `built` turns true only if the message expression is evaluated; Debug is below "warn", and the
  // check below expects it never is.
  KVO_EVENT(Level::Debug, READER_TARGET, (built = true, std::string("hidden")));
  KVO_EVENT(Level::Warn, READER_TARGET, std::string("shown one"));
  KVO_EVENT(Level::Error, CORE_TARGET, std::string("shown two"));
  install_event_sink(nullptr);
  // Closing the only write end lets drain reach end of file instead of blocking.
  write_end.reset();
  EXPECT_FALSE(built) << "a filtered event must not build its message";

  const std::string out = drain(read_end.get());
  const std::regex expected(
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z  WARN shown one\n"
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z ERROR shown two\n");
  EXPECT_TRUE(std::regex_match(out, expected)) << out;
}

TEST(DiagnosticsSink, FailedWriteIsIgnored) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd write_end(fds[1]);
  ::close(fds[0]);  // a reader that went away: the write fails with EPIPE
  // With SIGPIPE ignored, writing to a pipe with no reader returns EPIPE instead of ending the
  // test process; the default is restored at the end.
  std::signal(SIGPIPE, SIG_IGN);
  DiagnosticsSink to_pipe(*LogFilter::parse("warn"), false, write_end.get());
  // Descriptor -1 makes every write fail.
  DiagnosticsSink to_nothing(*LogFilter::parse("warn"), false, -1);
  // Preset to a value neither failing write produces, so the check shows write restored it.
  errno = 1234;
  to_pipe.write(Level::Warn, READER_TARGET, "lost");
  to_nothing.write(Level::Warn, READER_TARGET, "lost");
  EXPECT_EQ(errno, 1234);
  std::signal(SIGPIPE, SIG_DFL);
}

// The installation from the environment is checked in a forked child per
// case: the sink is installed once per process, and the child starts from a
// parent that never installed it.
testing::ProcessResult emit_in_child(const std::map<std::string, std::string>& env) {
  int fds[2];
  // A failed pipe returns an empty result, which the caller's exit-code check rejects.
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  // The child sends standard error into the pipe and clears both variables so the test runner's
  // environment does not leak into a case.
  if (pid == 0) {
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    ::unsetenv("KVO_LOG");
    ::unsetenv("NO_COLOR");
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    init_diagnostics();
    init_diagnostics();  // a second call installs nothing new
    KVO_EVENT(Level::Debug, READER_TARGET, std::string("debug line"));
    KVO_EVENT(Level::Warn, READER_TARGET, std::string("warn line"));
    KVO_EVENT(Level::Warn, CORE_TARGET, std::string("core warn line"));
    ::_exit(0);
  }
  ::close(fds[1]);
  testing::ProcessResult result;
  char buf[4096];
  // End of file comes only once the child exits, because the parent closed its own copy of the
  // write end first.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) result.err.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, &result.status, 0);
  return result;
}

TEST(InitDiagnostics, ReadsFilterAndColourFromEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> lines;  // messages expected, in order
    // Whether each line must start with the dim escape or hold no escape at all.
    bool coloured;
  };
  // An invalid directive falls back to "warn" as a whole, so the core warning still appears. An
  // empty NO_COLOR keeps colour on even when "error" shows nothing.
  const std::vector<Case> cases = {
      {{{"NO_COLOR", "1"}}, {"warn line", "core warn line"}, false},
      {{{"KVO_LOG", ""}, {"NO_COLOR", "1"}}, {"warn line", "core warn line"}, false},
      {{{"KVO_LOG", "debug"}, {"NO_COLOR", "1"}}, {"debug line", "warn line", "core warn line"}, false},
      {{{"KVO_LOG", "kvo_read_snapshot=debug"}, {"NO_COLOR", "1"}}, {"debug line", "warn line"}, false},
      {{{"KVO_LOG", "debug,kvo_read_snapshot=loud"}, {"NO_COLOR", "1"}}, {"warn line", "core warn line"}, false},
      {{{"KVO_LOG", "off"}, {"NO_COLOR", "1"}}, {}, false},
      {{{"KVO_LOG", "error"}, {"NO_COLOR", ""}}, {}, true},
      {{{"KVO_LOG", ""}, {"NO_COLOR", ""}}, {"warn line", "core warn line"}, true},
      {{}, {"warn line", "core warn line"}, true},
  };
  for (const Case& c : cases) {
    const auto result = emit_in_child(c.env);
    ASSERT_EQ(result.exit_code(), 0) << result.out << result.err;
    std::vector<std::string> messages;
    std::size_t pos = 0;
    while (pos < result.err.size()) {
      const std::size_t eol = result.err.find('\n', pos);
      // Every line the sink writes ends in a line feed, so trailing text without one fails the
      // case.
      ASSERT_NE(eol, std::string::npos) << result.err;
      const std::string line = result.err.substr(pos, eol - pos);
      pos = eol + 1;
      if (c.coloured) {
        ASSERT_TRUE(line.starts_with("\x1b[2m")) << line;
        // The message follows the last reset and blank, five bytes in all, since messages here
        // hold no escapes.
        messages.push_back(line.substr(line.rfind("\x1b[0m ") + 5));
      } else {
        // 27 bytes of timestamp, a blank, 5 columns of level, a blank.
        ASSERT_EQ(line.find('\x1b'), std::string::npos) << line;
        // 27 + 1 + 5 + 1 = 34, and a longer line proves a message is present.
        ASSERT_GT(line.size(), 34u) << line;
        messages.push_back(line.substr(34));
      }
    }
    EXPECT_EQ(messages, c.lines) << result.err;
  }
}

}  // namespace
}  // namespace kvostats

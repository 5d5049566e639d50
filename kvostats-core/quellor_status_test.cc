/*
 * Tests quellor detection and mode fetching against small shell scripts written into a temporary
 * directory. Each script stands in for brol or the helper and shapes its stdout, stderr, exit
 * status or death to reach one branch. The results are compared on state, message and the compact
 * JSON of the context. The last test runs both calls while children are reaped by the kernel, to
 * check that a missing status counts as failure.
 */
#include "kvostats-core/quellor_status.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "kvostats-core/base/json_writer.h"
#include "kvostats-core/testing/process_watch.h"
#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

using testing::TempDir;
using testing::write_file;

// Gives "none\n" when there is no context, so the case table can compare every case as text. The
// expected compact documents end in a newline.
std::string context_text(const QuellorStatus& s) {
  return s.context ? json::document(*s.context, json::Layout::Compact) : "none\n";
}

TEST(QuellorStatus, AnswersOfTheControlTool) {
  TempDir dir;
  const struct {
    const char* name;
    const char* script;
    QuellorState state;
    const char* message;
    const char* context;
  } cases[] = {
      {"ok", "[ \"$*\" = list ] || exit 9\necho 'db_quellor 1.0 running'\n", QuellorState::Enabled, nullptr, "none\n"},
      {"socket", "echo \"error: can't connect to socket /var/run/q.sock\"\nexit 1\n", QuellorState::Error,
       "%(util)s is disabled in the system. Please, run \"%(command)s\" to start the service",
       "{\"command\":\"service db_quellor restart\",\"util\":\"MySQL quellor\"}\n"},
      {"stderr", "printf '  \\n bad thing\\n\\n' >&2\n", QuellorState::Error, "brol error: %(output)s",
       "{\"output\":\"bad thing\"}\n"},
      {"status", "exit 3\n", QuellorState::Error, "brol error: %(output)s", "{\"output\":\"\"}\n"},
      {"killed", "kill -9 $$\n", QuellorState::Error, "brol error: %(output)s", "{\"output\":\"\"}\n"},
  };
  for (const auto& c : cases) {
    // Mode 0755 makes the script executable; the shebang line is prefixed to every script.
    write_file(dir / c.name, std::string("#!/bin/sh\n") + c.script, 0755);
    const QuellorStatus s = detect_quellor_status(true, (dir / c.name).string());
    EXPECT_EQ(s.state, c.state) << c.name;
    EXPECT_EQ(s.message.value_or("none"), c.message ? c.message : "none") << c.name;
    EXPECT_EQ(context_text(s), c.context) << c.name;
  }
}

TEST(QuellorStatus, ToolMissingOrNotStartable) {
  TempDir dir;
  const QuellorStatus missing = detect_quellor_status(true, (dir / "missing").string());
  EXPECT_EQ(missing.state, QuellorState::Disabled);
  EXPECT_FALSE(missing.message || missing.context);

  // A link to a missing file must be treated like the missing file itself.
  std::filesystem::create_symlink(dir / "missing", dir / "dangling");
  EXPECT_EQ(detect_quellor_status(true, (dir / "dangling").string()).state, QuellorState::Disabled);

  // A file without execute permission exists, so stat succeeds, but it cannot be started. This
  // gives Error with the OS text for errno 13 and no context.
  write_file(dir / "noexec", "#!/bin/sh\n", 0644);
  const QuellorStatus noexec = detect_quellor_status(true, (dir / "noexec").string());
  EXPECT_EQ(noexec.state, QuellorState::Error);
  EXPECT_EQ(noexec.message.value_or(""), "Permission denied (os error 13)");
  EXPECT_FALSE(noexec.context);
}

TEST(QuellorStatus, OtherCallersDoNotRunTheTool) {
  TempDir dir;
  const auto ran = dir / "ran";
  // The script would both leave a marker file and print the socket message if it ran. The absent
  // marker and the Enabled state show it was never started.
  write_file(dir / "brol", "#!/bin/sh\ntouch '" + ran.string() + "'\necho \"can't connect to socket\"\nexit 1\n", 0755);
  const QuellorStatus s = detect_quellor_status(false, (dir / "brol").string());
  EXPECT_EQ(s.state, QuellorState::Enabled);
  EXPECT_FALSE(s.message || s.context);
  EXPECT_FALSE(std::filesystem::exists(ran));
  // Even for other callers, a missing tool is still Disabled.
  EXPECT_EQ(detect_quellor_status(false, (dir / "missing").string()).state, QuellorState::Disabled);
}

TEST(QuellorMode, HelperAnswers) {
  TempDir dir;
  const struct {
    const char* name;
    const char* script;
    const char* mode;
  } cases[] = {
      {"quoted", "[ \"$*\" = quellor-mode ] || exit 9\nprintf '\"all\"\\n'\n", "all"},
      {"escaped", "printf ' \"a\\\\u00e9\\\\\"b\" \\n'\n", "a\xC3\xA9\"b"},
      {"bare", "printf '\\n  abusers \\n'\n", "abusers"},
      {"two_strings", "printf '\"a\" \"b\"'\n", "\"a\" \"b\""},
      {"number", "printf '5'\n", "5"},
      {"failing", "printf '\"all\"\\n'\nexit 1\n", "none"},
      {"empty", "true\n", ""},
  };
  for (const auto& c : cases) {
    write_file(dir / c.name, std::string("#!/bin/sh\n") + c.script, 0755);
    EXPECT_EQ(fetch_quellor_mode((dir / c.name).string()), c.mode) << c.name;
  }
  EXPECT_EQ(fetch_quellor_mode((dir / "missing").string()), "none");
}

// A tool whose end cannot be seen (here the kernel reaps it behind our back)
// gave no status: it has failed, however cleanly it looked.
TEST(QuellorStatus, ToolsWhoseEndCannotBeSeenHaveFailed) {
  TempDir dir;
  write_file(dir / "brol", "#!/bin/sh\necho 'db_quellor 1.0 running'\n", 0755);
  write_file(dir / "helper", "#!/bin/sh\nprintf '\"all\"\\n'\n", 0755);
  // Both calls must run while `reaped` is alive.
  const testing::ChildrenReapedByKernel reaped;
  const QuellorStatus status = detect_quellor_status(true, (dir / "brol").string());
  const std::string mode = fetch_quellor_mode((dir / "helper").string());
  // The brol script succeeds cleanly, yet with no status seen the answer is the generic error with
  // empty output. The helper's "all" is likewise discarded for "none".
  EXPECT_EQ(status.state, QuellorState::Error);
  EXPECT_EQ(status.message.value_or("none"), "brol error: %(output)s");
  EXPECT_EQ(context_text(status), "{\"output\":\"\"}\n");
  EXPECT_EQ(mode, "none");
}

}  // namespace
}  // namespace kvostats

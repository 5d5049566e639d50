#include "kvostats-core/base/run_tool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>

#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(RunTool, CapturesBothStreamsAndStatus) {
  TempDir dir;
  // More than a pipe buffer on standard error before anything on standard output.
  write_file(dir / "tool",
             "#!/bin/sh\nhead -c 200000 /dev/zero | tr '\\0' e >&2\nread line || echo \"stdin empty\"\n"
             "printf '%s|' \"$@\"\nexit 3\n",
             0755);
  const auto r = run_tool((dir / "tool").string(), {"a b", "-c"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "stdin empty\na b|-c|");
  EXPECT_EQ(r->err.size(), 200000u);
  EXPECT_TRUE(WIFEXITED(r->status));
  EXPECT_EQ(WEXITSTATUS(r->status), 3);
}

TEST(RunTool, StartFailuresGiveErrno) {
  TempDir dir;
  write_file(dir / "noexec", "#!/bin/sh\n", 0644);
  EXPECT_EQ(run_tool((dir / "missing").string(), {}).error(), ENOENT);
  EXPECT_EQ(run_tool((dir / "noexec").string(), {}).error(), EACCES);
}

}  // namespace
}  // namespace kvostats

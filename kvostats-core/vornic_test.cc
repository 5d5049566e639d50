/*
 * Uses shell scripts in a temporary directory as the monitor. One script's output is merged. The
 * others fail, are killed, cannot be executed, are missing or end unseen by the runner, and each
 * of these must leave the usage map unchanged.
 */
#include "kvostats-core/vornic.h"

#include <gtest/gtest.h>

#include "kvostats-core/testing/process_watch.h"
#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(MergeLiveUsage, MergesTheMonitorOutput) {
  TempDir dir;
  write_file(dir / "vornic",
             "#!/bin/sh\n"
             "[ \"$*\" = \"-c\" ] || exit 9\n"
             "printf 'USER CPU READ WRITE RESTRICT\\n'\n"
             "printf 'user1 0/5 10K/0 1M/2M cpu/1700000000\\n'\n"
             "printf 'j\\351r\\364me 1 0 0 -\\n'\n",
             0755);
  // An entry the monitor does not report stays as cached.
  UsageMap usage{{"cached", {"read", 1, 2, 3}}};
  merge_live_usage(usage, (dir / "vornic").string());
  // io 1058816 is 10240 + 1048576, the 10K and 1M of the READ and WRITE columns.
  EXPECT_EQ(usage.at("user1"), (DbQuellorStats{"cpu", 5, 1058816, 1700000000}));
  EXPECT_EQ(usage.at("cached"), (DbQuellorStats{"read", 1, 2, 3}));
  // Invalid UTF-8 in the output is replaced, not fatal.
  EXPECT_EQ(usage.at("j\xEF\xBF\xBDr\xEF\xBF\xBDme").cpu, 1);
  EXPECT_EQ(usage.size(), 3u);
}

TEST(MergeLiveUsage, FailingMonitorChangesNothing) {
  TempDir dir;
  write_file(dir / "failing", "#!/bin/sh\nprintf 'H\\nuser1 9 9 9 -\\n'\nexit 1\n", 0755);
  write_file(dir / "killed", "#!/bin/sh\nprintf 'H\\nuser1 9 9 9 -\\n'\nkill -9 $$\n", 0755);
  write_file(dir / "noexec", "#!/bin/sh\nprintf 'H\\nuser1 9 9 9 -\\n'\n", 0644);
  const UsageMap before{{"cached", {"-", 1, 2, 0}}};
  // "missing" is never written, so it cannot be started at all.
  for (const char* name : {"failing", "killed", "noexec", "missing"}) {
    UsageMap usage = before;
    merge_live_usage(usage, (dir / name).string());
    EXPECT_EQ(usage, before) << name;
  }
  // A monitor whose end cannot be seen gave no status: its output is not taken.
  write_file(dir / "unseen", "#!/bin/sh\nprintf 'H\\nuser1 9 9 9 -\\n'\n", 0755);
  UsageMap usage = before;
  {
    // With SIGCHLD ignored the kernel reaps the script, so the runner's wait fails and the output
    // must be dropped.
    const testing::ChildrenReapedByKernel reaped;
    merge_live_usage(usage, (dir / "unseen").string());
  }
  EXPECT_EQ(usage, before);
}

}  // namespace
}  // namespace kvostats

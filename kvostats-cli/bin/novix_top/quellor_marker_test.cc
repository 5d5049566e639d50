/*
 * Runs touch_quellor_marker against real entries in a temporary directory. The first test checks
 * that it creates the marker with the umask applied, refreshes the times without touching the
 * contents, and just returns for a missing directory. The second checks that links, FIFOs and
 * directories at the marker's path come out unchanged.
 */
#include "kvostats-cli/bin/novix_top/quellor_marker.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

using testing::TempDir;

TEST(QuellorMarker, CreatesOrRefreshesWithoutTruncating) {
  TempDir dir;
  const auto marker = dir / "quellor.ts";
  // With umask 022, the 0666 passed to open gives 0644. The old umask is restored at once so that
  // later tests see it.
  const mode_t old_umask = ::umask(022);
  touch_quellor_marker(marker.string());
  ::umask(old_umask);
  struct stat st{};
  ASSERT_EQ(::stat(marker.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  testing::write_file(marker, "kept");
  // Times far in the past make the refresh visible: afterwards both times must be at least the
  // clock read just before the call.
  const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, marker.c_str(), old_times, 0), 0);
  const std::time_t before = std::time(nullptr);
  touch_quellor_marker(marker.string());
  ASSERT_EQ(::stat(marker.c_str(), &st), 0);
  EXPECT_GE(st.st_mtime, before);
  EXPECT_GE(st.st_atime, before);
  EXPECT_EQ(testing::read_file(marker), "kept");

  // The open fails in a directory that does not exist, and the call must simply return.
  touch_quellor_marker((dir / "missing-dir" / "quellor.ts").string());  // ignored
}

TEST(QuellorMarker, LeavesWhatIsNotARegularFileUntouched) {
  TempDir dir;
  const auto marker = dir / "quellor.ts";
  const auto target = dir / "target";
  const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  struct Case {
    std::string name;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {"link to a file", [&] { testing::write_file(target, "kept"); ::symlink(target.c_str(), marker.c_str()); }},
      {"dangling link", [&] { ::symlink(target.c_str(), marker.c_str()); }},
      {"FIFO", [&] { ::mkfifo(marker.c_str(), 0666); }},
      {"directory", [&] { ::mkdir(marker.c_str(), 0755); }},
  };
  for (const Case& c : cases) {
    // Each case makes its own kind of entry at the same path, so the previous case's entry and
    // target are removed first.
    std::filesystem::remove_all(marker);
    std::filesystem::remove_all(target);
    c.make();
    if (std::filesystem::exists(target)) {
      ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), old_times, 0), 0);
    }
    // AT_SYMLINK_NOFOLLOW dates the link itself rather than its target, so the marker's own mtime
    // can be compared through lstat.
    ASSERT_EQ(::utimensat(AT_FDCWD, marker.c_str(), old_times, AT_SYMLINK_NOFOLLOW), 0) << c.name;
    struct stat before{};
    ASSERT_EQ(::lstat(marker.c_str(), &before), 0) << c.name;
    touch_quellor_marker(marker.string());
    struct stat after{};
    ASSERT_EQ(::lstat(marker.c_str(), &after), 0) << c.name;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
    EXPECT_EQ(after.st_mtime, 1000000000) << c.name;
    // For the link to a file, the target must keep its old time and content. For the other cases
    // no target may appear; one would exist if a dangling link had been followed on create.
    if (c.name == "link to a file") {
      ASSERT_EQ(::stat(target.c_str(), &after), 0);
      EXPECT_EQ(after.st_mtime, 1000000000);
      EXPECT_EQ(testing::read_file(target), "kept");
    } else {
      EXPECT_FALSE(std::filesystem::exists(target)) << c.name;
    }
  }
}

}  // namespace
}  // namespace kvostats

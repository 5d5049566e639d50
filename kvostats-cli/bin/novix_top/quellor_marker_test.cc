#include "kvostats-cli/bin/novix_top/quellor_marker.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

using testing::TempDir;

TEST(QuellorMarker, CreatesOrRefreshesWithoutTruncating) {
  TempDir dir;
  const auto marker = dir / "quellor.ts";
  const mode_t old_umask = ::umask(022);
  touch_quellor_marker(marker.string());
  ::umask(old_umask);
  struct stat st{};
  ASSERT_EQ(::stat(marker.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  testing::write_file(marker, "kept");
  const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, marker.c_str(), old_times, 0), 0);
  const std::time_t before = std::time(nullptr);
  touch_quellor_marker(marker.string());
  ASSERT_EQ(::stat(marker.c_str(), &st), 0);
  EXPECT_GE(st.st_mtime, before);
  EXPECT_GE(st.st_atime, before);
  EXPECT_EQ(testing::read_file(marker), "kept");

  touch_quellor_marker((dir / "missing-dir" / "quellor.ts").string());  // ignored
}

}  // namespace
}  // namespace kvostats

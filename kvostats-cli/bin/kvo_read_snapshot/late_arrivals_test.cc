#include "kvostats-cli/bin/kvo_read_snapshot/late_arrivals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

/// A store whose files all land now: their change time is the present, and
/// their names say how late that is.
class LateArrivalsTest : public ::testing::Test {
 protected:
  std::string root() const { return dir_.path().string(); }
  std::string land(std::uint32_t uid, const std::string& name) {
    const std::filesystem::path account = dir_.path() / std::to_string(uid);
    std::filesystem::create_directories(account);
    testing::write_file(account / name, "{}");
    return (account / name).string();
  }
  /// Marks the account directory as unchanged since long ago.
  void age_directory(std::uint32_t uid) {
    const timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir_.path() / std::to_string(uid)).c_str(), times, 0), 0);
  }

  testing::TempDir dir_;
  const std::int64_t now_ = ::time(nullptr);
};

TEST_F(LateArrivalsTest, FilesNamedBelowTheEdgeThatLandedSinceTheStoreWasSeen) {
  const std::string two_hours = land(1000, std::to_string(now_ - 7200) + ".snapshot");
  const std::string a_day = land(1001, std::to_string(now_ - 86400) + ".snapshot");
  land(1000, std::to_string(now_ - 60) + ".snapshot");  // at or above the edge: still printed
  land(1000, std::to_string(now_ - 7200) + ".snapshot.tmp");  // not a snapshot yet
  std::filesystem::create_symlink(two_hours, dir_.path() / "1000" / (std::to_string(now_ - 5000) + ".snapshot"));
  const std::int64_t edge = now_ - 3600;

  const std::int64_t seen = (now_ - 5) * 1000000000LL;
  const auto found = late_arrivals(std::nullopt, edge, seen, root());
  ASSERT_EQ(found.size(), 2u);
  std::vector<std::string> paths;
  for (const LateArrival& file : found) paths.push_back(file.path);
  EXPECT_EQ(paths, (std::vector<std::string>{two_hours, a_day}));
  for (const LateArrival& file : found) {
    const std::int64_t named_late = file.path == two_hours ? 7200 : 86400;
    EXPECT_GE(file.late, named_late);
    EXPECT_LE(file.late, named_late + 5);
  }

  // One account only.
  EXPECT_EQ(late_arrivals(1001, edge, seen, root()).size(), 1u);
  // Everything had landed when the store was last seen (a tick of the
  // file clock later).
  ::usleep(50 * 1000);
  EXPECT_TRUE(late_arrivals(std::nullopt, edge, file_clock_ns(), root()).empty());
  // A directory unchanged since then is not looked into.
  age_directory(1000);
  EXPECT_EQ(late_arrivals(std::nullopt, edge, seen, root()).size(), 1u);
  // No store at all.
  EXPECT_TRUE(late_arrivals(std::nullopt, edge, now_ - 5, root() + "/missing").empty());
}

TEST(LateArrivalWarning, NamesTheFileHowLateAndTheWindow) {
  EXPECT_EQ(late_arrival_warning({"/var/kvo/snapshots/1000/1700000000.snapshot", 7290}, 3600),
            "snapshot /var/kvo/snapshots/1000/1700000000.snapshot landed 2h1m after the time in its name, later "
            "than the late window of 1h: it is not printed (--late-window sets the window)");
}

}  // namespace
}  // namespace kvostats

#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_follow.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kvostats-core/base/unique_fd.h"
#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string doc(std::int64_t time, int uid) {
  return "{\"dump_time\": " + std::to_string(time) + ", \"uid\": " + std::to_string(uid) + "}";
}

// A store under a temporary directory, followed through the kernel's inotify;
// each printed snapshot is recorded as "<uid>@<dump_time>".
class FollowedStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = InotifyWatch::open();
    ASSERT_TRUE(opened.has_value());
    watch_.emplace(std::move(*opened));
    fs::create_directories(root() + "/1000");
    write(1000, 10);
    follower_.emplace(std::nullopt, root(), &*watch_, position_,
                      [](const std::string&, json::Value&& d) {
                        return std::to_string(d.find("uid")->as_uint()) + "@" +
                               std::to_string(d.find("dump_time")->as_uint());
                      },
                      [this](const std::string&, std::string&& text) -> Result<void> {
                        printed_.push_back(std::move(text));
                        return {};
                      },
                      ScanLimits{.workers = 2});
    follower_->watch_store();
    ASSERT_TRUE(follower_->print_range(0, INT64_MAX).has_value());
  }

  std::string root() const { return store_.str() + "/snapshots"; }
  std::string path(int uid, std::int64_t time) const {
    return root() + "/" + std::to_string(uid) + "/" + std::to_string(time) + ".snapshot";
  }
  void write(int uid, std::int64_t time) const { testing::write_file(path(uid, time), doc(time, uid)); }
  // Renamed into place from a temporary name, as the daemon does.
  void land(int uid, std::int64_t time) const {
    const std::string tmp = path(uid, time) + ".tmp";
    testing::write_file(tmp, doc(time, uid));
    ASSERT_EQ(std::rename(tmp.c_str(), path(uid, time).c_str()), 0);
  }
  // Hands what the kernel queued to the follower.
  void pump() {
    auto events = watch_->read();
    ASSERT_TRUE(events.has_value());
    ASSERT_TRUE(follower_->handle(*events).has_value());
  }
  std::vector<std::string> take_printed() { return std::exchange(printed_, {}); }

  TempDir store_;
  std::optional<InotifyWatch> watch_;
  SnapshotPosition position_{0};
  std::vector<std::string> printed_;
  std::optional<SnapshotFollower> follower_;
};

TEST_F(FollowedStore, PrintsEachLandingSnapshotOnceInOrder) {
  EXPECT_EQ(take_printed(), std::vector<std::string>{"1000@10"});
  using Printed = std::vector<std::string>;

  // Renamed into place: the temporary name is never read.
  land(1000, 30);
  land(1000, 20);
  pump();
  EXPECT_EQ(take_printed(), (Printed{"1000@20", "1000@30"}));

  // Written in place: nothing while the file is open for writing.
  UniqueFd open_file(::open(path(1000, 40).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  const std::string text = doc(40, 1000);
  ASSERT_EQ(::write(open_file.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  pump();
  EXPECT_EQ(take_printed(), Printed{});
  open_file.reset();
  pump();
  EXPECT_EQ(take_printed(), Printed{"1000@40"});

  // A new account directory, its first file there before it is watched.
  fs::create_directories(root() + "/1001");
  write(1001, 50);
  pump();
  land(1001, 60);
  pump();
  EXPECT_EQ(take_printed(), (Printed{"1001@50", "1001@60"}));

  // An account directory removed and made again is followed again.
  fs::remove_all(root() + "/1000");
  pump();
  fs::create_directories(root() + "/1000");
  pump();
  land(1000, 70);
  pump();
  EXPECT_EQ(take_printed(), Printed{"1000@70"});

  // A file written again after it was printed is not printed twice.
  write(1000, 70);
  pump();
  EXPECT_EQ(take_printed(), Printed{});
}

TEST_F(FollowedStore, OverflowListsTheStoreAgainAndPrintsWhatWasMissedInOrder) {
  take_printed();
  land(1000, 20);
  pump();
  EXPECT_EQ(take_printed(), std::vector<std::string>{"1000@20"});

  // Notifications are lost: the kernel's queue overflowed.
  fs::create_directories(root() + "/1002");
  for (const std::int64_t t : {35, 31, 33}) land(1000, t);
  write(1002, 32);
  ASSERT_TRUE(watch_->read().has_value());  // dropped
  ASSERT_TRUE(follower_->handle({WatchEvent{-1, IN_Q_OVERFLOW, ""}}).has_value());
  EXPECT_EQ(take_printed(), (std::vector<std::string>{"1000@31", "1002@32", "1000@33", "1000@35"}));

  // The new directory is watched from then on.
  land(1002, 40);
  pump();
  EXPECT_EQ(take_printed(), std::vector<std::string>{"1002@40"});
}

TEST_F(FollowedStore, StoreThatDisappearsAndComesBackIsFollowedAgain) {
  take_printed();
  fs::remove_all(root());
  pump();
  fs::create_directories(root() + "/1003");
  write(1003, 90);
  // follow() looks for the missing store again and lists what it holds;
  // the stop descriptor, readable once a line is printed, ends it.
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  UniqueFd stop_read(stop[0]), stop_write(stop[1]);
  ASSERT_EQ(::write(stop_write.get(), "x", 1), 1);
  follower_->stop_on(stop_read.get());
  ASSERT_TRUE(follower_->follow().has_value());
  EXPECT_TRUE(follower_->stopped());
  EXPECT_EQ(take_printed(), std::vector<std::string>{"1003@90"});
}

}  // namespace
}  // namespace kvostats

#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_follow.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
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

// The kernel's inotify, with the watches the follower holds counted: one it
// stops holding is removed or reported gone by the kernel.
class CountedWatch final : public StoreWatch {
 public:
  explicit CountedWatch(InotifyWatch watch) : watch_(std::move(watch)) {}

  OsResult<int> add(const std::string& path, std::uint32_t mask) override {
    auto added = watch_.add(path, mask);
    if (added) live_.insert(*added);
    return added;
  }
  void remove(int watch) override {
    live_.erase(watch);
    watch_.remove(watch);
  }
  OsResult<std::vector<WatchEvent>> read() override {
    auto events = watch_.read();
    if (!events) return events;
    for (const WatchEvent& e : *events) {
      if (e.mask & IN_IGNORED) live_.erase(e.watch);
    }
    return events;
  }
  int fd() const override { return watch_.fd(); }
  std::size_t live() const { return live_.size(); }

 private:
  InotifyWatch watch_;
  std::set<int> live_;
};

// A store under a temporary directory, followed through the kernel's inotify;
// each printed snapshot is recorded as "<uid>@<dump_time>". The store's root
// is a directory, or a symbolic link to "disk-a" beside it.
class FollowedStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = InotifyWatch::open();
    ASSERT_TRUE(opened.has_value());
    watch_.emplace(std::move(*opened));
    if (linked_root_) {
      fs::create_directories(store_ / "disk-a/1000");
      fs::create_directory_symlink("disk-a", root());
    } else {
      fs::create_directories(root() + "/1000");
    }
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
  // Makes the symbolic link `name` lead to `target`, replacing whatever is
  // there in one rename, as a migration swaps a link.
  static void point(const std::string& name, const std::string& target) {
    const std::string tmp = name + ".new";
    fs::create_directory_symlink(target, tmp);
    ASSERT_EQ(std::rename(tmp.c_str(), name.c_str()), 0);
  }
  // Hands what the kernel queued to the follower.
  void pump() {
    auto events = watch_->read();
    ASSERT_TRUE(events.has_value());
    ASSERT_TRUE(follower_->handle(*events).has_value());
  }
  std::vector<std::string> take_printed() { return std::exchange(printed_, {}); }

  TempDir store_;
  bool linked_root_ = false;
  std::optional<CountedWatch> watch_;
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

  // Written in place: nothing while what was written does not read yet,
  // once when it is closed.
  UniqueFd open_file(::open(path(1000, 40).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  const std::string text = doc(40, 1000);
  const std::size_t half = text.size() / 2;
  ASSERT_EQ(::write(open_file.get(), text.data(), half), static_cast<ssize_t>(half));
  pump();
  EXPECT_EQ(take_printed(), Printed{});
  ASSERT_EQ(::write(open_file.get(), text.data() + half, text.size() - half), static_cast<ssize_t>(text.size() - half));
  open_file.reset();
  pump();
  EXPECT_EQ(take_printed(), Printed{"1000@40"});

  // Linked into place whole, the two ways an unnamed temporary file is
  // published, and a hard link of a file written elsewhere: each raises
  // only a creation in the account directory.
  for (const std::int64_t t : {41, 42}) {
    UniqueFd unnamed(::open((root() + "/1000").c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
    ASSERT_TRUE(unnamed) << std::strerror(errno);
    const std::string linked = doc(t, 1000);
    ASSERT_EQ(::write(unnamed.get(), linked.data(), linked.size()), static_cast<ssize_t>(linked.size()));
    const std::string by_proc = "/proc/self/fd/" + std::to_string(unnamed.get());
    // AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH on kernels before 6.10.
    const bool done = (t == 41 && ::linkat(unnamed.get(), "", AT_FDCWD, path(1000, t).c_str(), AT_EMPTY_PATH) == 0) ||
                      ::linkat(AT_FDCWD, by_proc.c_str(), AT_FDCWD, path(1000, t).c_str(), AT_SYMLINK_FOLLOW) == 0;
    ASSERT_TRUE(done) << std::strerror(errno);
  }
  testing::write_file(store_ / "43.snapshot", doc(43, 1000));
  ASSERT_EQ(::link((store_ / "43.snapshot").c_str(), path(1000, 43).c_str()), 0);
  pump();
  EXPECT_EQ(take_printed(), (Printed{"1000@41", "1000@42", "1000@43"}));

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

TEST_F(FollowedStore, AccountDirectoryReplacedByASymbolicLinkIsFollowedWhereverItLeads) {
  take_printed();
  using Printed = std::vector<std::string>;
  // Moved to another disk, a link left in its place that arrives in the
  // root as a link, not as a directory.
  const std::string disk_b = store_.str() + "/disk-b-1000";
  const std::string disk_c = store_.str() + "/disk-c-1000";
  fs::rename(root() + "/1000", disk_b);
  pump();
  testing::write_file(disk_b + "/20.snapshot", doc(20, 1000));
  fs::create_directory_symlink(disk_b, root() + "/1000");
  pump();
  EXPECT_EQ(take_printed(), Printed{"1000@20"});
  land(1000, 30);
  pump();
  EXPECT_EQ(take_printed(), Printed{"1000@30"});

  // The link swapped to a third directory: what it holds is printed once,
  // and the second directory's watch is given back.
  fs::copy(disk_b, disk_c);
  testing::write_file(disk_c + "/40.snapshot", doc(40, 1000));
  point(root() + "/1000", disk_c);
  pump();
  EXPECT_EQ(take_printed(), Printed{"1000@40"});
  EXPECT_EQ(watch_->live(), 3u);  // the root's parent, the root, the account
  land(1000, 50);
  pump();
  EXPECT_EQ(take_printed(), Printed{"1000@50"});
}

// The root a symbolic link to disk-a, as a store moved to another disk is.
class FollowedLinkedStore : public FollowedStore {
 protected:
  FollowedLinkedStore() { linked_root_ = true; }
};

TEST_F(FollowedLinkedStore, StoreWhoseLinkIsSwappedIsFollowedInTheNewDirectory) {
  using Printed = std::vector<std::string>;
  EXPECT_EQ(take_printed(), Printed{"1000@10"});
  land(1000, 20);
  pump();
  EXPECT_EQ(take_printed(), Printed{"1000@20"});

  // A migration copies the store while it is followed, a new account among
  // what lands meanwhile, and swaps the link. The old store is neither
  // removed nor moved: none of its watches hears of it.
  const fs::path disk_b = store_ / "disk-b";
  fs::copy(store_ / "disk-a", disk_b, fs::copy_options::recursive);
  testing::write_file(disk_b / "1000/25.snapshot", doc(25, 1000));
  testing::write_file(disk_b / "1001/26.snapshot", doc(26, 1001));
  point(root(), "disk-b");
  pump();
  EXPECT_EQ(take_printed(), (Printed{"1000@25", "1001@26"}));
  EXPECT_EQ(watch_->live(), 4u);  // the root's parent, the root, two accounts

  // What lands through the root's name is in the new store.
  land(1000, 30);
  land(1001, 31);
  pump();
  EXPECT_EQ(take_printed(), (Printed{"1000@30", "1001@31"}));
}

}  // namespace
}  // namespace kvostats

/*
 * Tests the cursor guard: the exclusive lock on the companion .lock file, the owner, mode, type
 * and size checks made before a cursor is read, and the probe that its directory can take a new
 * file. Several tests need root, since they chown files to OTHER_UID and expect uid 0 as the
 * caller in messages. as_other_user forks a child that switches to OTHER_UID and sends one line of
 * outcome back through a pipe. LockHolder is a second process holding a lock until it is killed,
 * which shows the lock belongs to a live process and is freed by the kernel when that process
 * dies.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/cursor_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "kvostats-cli/bin/kvo_read_snapshot/cursor_file.h"
#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

using testing::TempDir;

// The uid and gid given to foreign files and taken by the children of as_other_user.
constexpr uid_t OTHER_UID = 12345;

// The message and causes of `error` on one line, or "ok".
std::string outcome(const Error* error) { return error == nullptr ? "ok" : error->one_line(); }

// Runs `body` in a child process as uid and gid OTHER_UID and returns what it
// wrote back: how a user other than root sees the same files.
std::string as_other_user(const std::function<std::string()>& body) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // This stays the reply if either switch fails, so the caller's comparison fails visibly
    // instead of body running as root.
    std::string text = "could not become uid 12345";
    // The gid is changed before the uid: once the uid is no longer root, setresgid would be
    // refused.
    if (::setresgid(OTHER_UID, OTHER_UID, OTHER_UID) == 0 && ::setresuid(OTHER_UID, OTHER_UID, OTHER_UID) == 0) {
      text = body();
    }
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  // Reads until end of file, which comes when the child exits; the parent closed its own write end
  // above, or the end would never come.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

// A second process that holds the lock of `cursor` until it is killed.
class LockHolder {
 public:
  explicit LockHolder(const std::string& cursor) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      auto lock = lock_cursor(cursor);
      (void)!::write(fds[1], lock ? "y" : "n", 1);
      // The child never returns into the test: it sleeps holding the lock's descriptor until
      // release kills it.
      for (;;) ::pause();
    }
    ::close(fds[1]);
    // Blocks on the child's one byte, so the lock is held before the constructor returns.
    char answer = 0;
    EXPECT_EQ(::read(fds[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');
    ::close(fds[0]);
  }
  ~LockHolder() { release(); }
  // Kills the child and reaps it, so the lock is gone once this returns. Resetting pid_ to -1
  // makes a second call, such as the destructor's, do nothing.
  void release() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

TEST(CursorGuard, OneRunHoldsTheLockEvenAcrossSavesAndItDiesWithTheProcess) {
  TempDir dir;
  const std::string cursor = (dir / "ship.cursor").string();
  LockHolder holder(cursor);
  struct stat st {};
  ASSERT_EQ(::stat((cursor + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // The holder's saves replace the cursor's inode; the lock stays on its companion.
  ASSERT_TRUE(save_cursor(cursor, SnapshotPosition(100)).has_value());
  // Refused at once rather than waiting, because lock_cursor asks for a non-blocking lock.
  const auto second = lock_cursor(cursor);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().one_line(), "Failed to lock cursor file " + cursor + ": another run is using it (" +
                                           cursor + ".lock is locked)");

  holder.release();  // killed: the kernel drops its lock
  // Free again as soon as the holder is dead, with no cleanup done by it.
  EXPECT_TRUE(lock_cursor(cursor).has_value());
  // The companion file outlives its lock: it is created once and never removed.
  EXPECT_TRUE(std::filesystem::exists(cursor + ".lock"));
}

TEST(CursorGuard, ALockFileNotOwnedOrPlantedIsRefused) {
  TempDir dir;
  const std::string foreign = (dir / "foreign").string();
  testing::write_file(foreign + ".lock", "", 0600);
  ASSERT_EQ(::chown((foreign + ".lock").c_str(), OTHER_UID, OTHER_UID), 0);
  const std::string planted = (dir / "planted").string();
  // A dangling symbolic link as the lock file: opening with O_NOFOLLOW fails with ELOOP, and
  // nothing is created at its target, as the last check confirms.
  std::filesystem::create_symlink(dir / "elsewhere", planted + ".lock");
  const std::string shared = (dir / "shared").string();
  // Mode 0666 gives group and others write access, which makes the lock file untrusted.
  testing::write_file(shared + ".lock", "", 0666);

  const std::vector<std::pair<std::string, std::string>> cases = {
      {foreign, "Failed to lock cursor file " + foreign + ": " + foreign +
                    ".lock is owned by uid 12345 (only uid 0 or root may own it)"},
      {planted, "Failed to lock cursor file " + planted + ": Too many levels of symbolic links (os error 40)"},
      {shared, "Failed to lock cursor file " + shared + ": " + shared +
                   ".lock is writable by others than its owner (mode 0666)"},
  };
  for (const auto& [cursor, message] : cases) {
    const auto lock = lock_cursor(cursor);
    ASSERT_FALSE(lock.has_value()) << cursor;
    EXPECT_EQ(lock.error().one_line(), message);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

TEST(CursorGuard, OnlyACursorItsOwnerAloneCouldHaveWrittenIsRead) {
  TempDir dir;
  const std::string text = R"({"printed":[],"since":1,"version":1})";
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
    std::string expected;  ///< one line, "<path>" standing for the file
  };
  // Writes the file, then chowns it, so owner and mode vary independently across cases.
  const auto file = [&text](mode_t mode, uid_t owner) {
    return [&text, mode, owner](const std::string& path) {
      testing::write_file(path, text, mode);
      ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    };
  };
  // truncate grows the file without writing data, so even the 1 TiB case costs no disk space and
  // is refused by its size before any read.
  const auto sized = [](off_t size) {
    return [size](const std::string& path) {
      testing::write_file(path, "", 0600);
      ASSERT_EQ(::truncate(path.c_str(), size), 0);
    };
  };
  // Read bits for others are allowed (0644 is fine); only group or other write bits, or an owner
  // that is neither the caller nor root, make a file untrusted. A FIFO opens without blocking and
  // is refused as not regular (EINVAL), and a directory gets EISDIR.
  const std::vector<Case> cases = {
      {"mine", file(0600, 0), "ok"},
      {"readable", file(0644, 0), "ok"},
      {"missing", [](const std::string&) {}, "ok"},
      {"foreign", file(0600, OTHER_UID),
       "Untrusted cursor file <path>: owned by uid 12345 (only uid 0 or root may own it)"},
      {"group", file(0620, 0), "Untrusted cursor file <path>: writable by others than its owner (mode 0620)"},
      {"world", file(0602, 0), "Untrusted cursor file <path>: writable by others than its owner (mode 0602)"},
      {"link", [&dir](const std::string& path) { std::filesystem::create_symlink(dir / "mine", path); },
       "Failed to read cursor file <path>: Too many levels of symbolic links (os error 40)"},
      {"fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "Failed to read cursor file <path>: Invalid argument (os error 22)"},
      {"dir", [](const std::string& path) { std::filesystem::create_directory(path); },
       "Failed to read cursor file <path>: Is a directory (os error 21)"},
      {"at-cap", sized(CURSOR_FILE_CAP), "ok"},
      {"over-cap", sized(CURSOR_FILE_CAP + 1), "Invalid cursor file <path>: larger than 33554432 bytes"},
      // Sparse: refused by its size, never read into memory.
      {"huge", sized(off_t{1} << 40), "Invalid cursor file <path>: larger than 33554432 bytes"},
  };
  for (const Case& c : cases) {
    const std::string path = (dir / c.name).string();
    c.make(path);
    const auto read = read_trusted_cursor(path);
    std::string expected = c.expected;
    // Puts the real path in place of the one "<path>" marker, whose length is 6.
    if (const auto at = expected.find("<path>"); at != std::string::npos) expected.replace(at, 6, path);
    EXPECT_EQ(outcome(read ? nullptr : &read.error()), expected) << c.name;
    // Only successful reads have bytes to check, and three cases check them.
    if (!read) continue;
    const std::string got = read->value_or("<none>");
    if (c.name == "mine") {
      EXPECT_EQ(got, text);
    } else if (c.name == "missing") {
      EXPECT_EQ(got, "<none>");
    } else if (c.name == "at-cap") {
      // A file of exactly CURSOR_FILE_CAP bytes is read whole; only a larger one is refused.
      EXPECT_EQ(got.size(), CURSOR_FILE_CAP);
    }
  }
  // load_cursor reads through the same checks.
  const auto loaded = load_cursor((dir / "foreign").string());
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message, "Untrusted cursor file " + (dir / "foreign").string());
}

TEST(CursorGuard, AUserTrustsItsOwnCursorAndRootsButNoOtherUsers) {
  TempDir dir;
  // Mode 0755 lets the child running as OTHER_UID reach the files inside the temporary directory.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string text = R"({"printed":[],"since":1,"version":1})";
  const std::string theirs = (dir / "theirs").string();
  testing::write_file(theirs, text, 0600);
  ASSERT_EQ(::chown(theirs.c_str(), OTHER_UID, OTHER_UID), 0);
  const std::string roots = (dir / "roots").string();
  testing::write_file(roots, text, 0644);
  // As OTHER_UID, its own 0600 file is trusted, since it is then the caller.
  EXPECT_EQ(as_other_user([&theirs] {
              const auto read = read_trusted_cursor(theirs);
              return outcome(read ? nullptr : &read.error());
            }),
            "ok");
  // A root-owned file readable by the child is trusted, root being an accepted owner for any
  // caller.
  EXPECT_EQ(as_other_user([&roots] {
              const auto read = read_trusted_cursor(roots);
              return outcome(read ? nullptr : &read.error());
            }),
            "ok");
}

TEST(CursorGuard, ACursorThatCannotBeSavedIsFoundOutFirstAndNothingIsLeft) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string writable = (dir / "ship.cursor").string();
  const auto saveable = check_cursor_saveable(writable);
  EXPECT_EQ(outcome(saveable ? nullptr : &saveable.error()), "ok");
  // Nothing is left in the directory: the probe file was unnamed or removed at once.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);

  // The directory does not exist, so the probe fails with ENOENT.
  const std::string missing = (dir / "gone" / "ship.cursor").string();
  const auto no_dir = check_cursor_saveable(missing);
  EXPECT_EQ(outcome(no_dir ? nullptr : &no_dir.error()),
            "Failed to save cursor file " + missing + ": No such file or directory (os error 2)");

  // Root may write anywhere; a user may not write in root's directory.
  EXPECT_EQ(as_other_user([&writable] {
              // Root's directory with mode 0755 gives others no write access, so the probe fails
              // with EACCES.
              const auto checked = check_cursor_saveable(writable);
              return outcome(checked ? nullptr : &checked.error());
            }),
            "Failed to save cursor file " + writable + ": Permission denied (os error 13)");
}

}  // namespace
}  // namespace kvostats

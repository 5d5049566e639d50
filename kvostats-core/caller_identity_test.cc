/*
 * Tests the user-namespace check and the account lookup. Checks that change namespaces or mounts
 * run in forked children, which report the answer through their exit code, so the test process
 * keeps its own namespaces and mounts. One group writes a uid_map for a child in a fresh user
 * namespace. Another bind-mounts other files over this process's procfs entries and expects false.
 * A third points the check at places that are not procfs.
 */
#include "kvostats-core/caller_identity.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvostats-core/base/unique_fd.h"
#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

using testing::TempDir;
using testing::write_file;

// Exit codes of the child processes below: the answer, or a failed set-up.
constexpr int ANSWER_FALSE = 0;
constexpr int ANSWER_TRUE = 1;
constexpr int SETUP_FAILED = 2;

int exit_code(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // As a shell does, a death by signal n reads as 128 + n and a failed waitpid as -1, and none of
  // these equals an answer.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `body` in a forked child, so namespace and mount changes stay there.
int run_in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  // _exit leaves the child without running exit handlers or flushing the stdio buffers it copied
  // from the parent.
  if (pid == 0) ::_exit(body());
  return exit_code(pid);
}

// Runs `setup` and then the check in a child with a private mount namespace.
int answer_after_mounts(const std::function<bool()>& setup, const std::string& proc_root) {
  return run_in_child([&] {
    if (::unshare(CLONE_NEWNS) != 0) return SETUP_FAILED;
    // Marks every mount private, so bind mounts made in this namespace do not propagate back to
    // the host's.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return SETUP_FAILED;
    if (!setup()) return SETUP_FAILED;
    return in_initial_user_namespace(proc_root) ? ANSWER_TRUE : ANSWER_FALSE;
  });
}

bool bind_mount(const std::string& source, const std::string& target) {
  return ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Called inside the child, so it names the child's own directory.
std::string own_dir() { return "/proc/" + std::to_string(::getpid()); }

bool write_in_one_call(const std::string& path, const std::string& text) {
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  // The kernel takes a uid_map's whole text in a single write, and only once per namespace.
  return fd && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// A child enters a new user namespace; this process writes `uid_map` for it
// (as a container manager would) before the child checks.
int answer_in_user_namespace(const std::string& uid_map) {
  int ready[2];
  int go[2];
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) return -1;
  UniqueFd ready_read(ready[0]), ready_write(ready[1]), go_read(go[0]), go_write(go[1]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child unshares before it tells the parent it is ready, so the map written next lands in
    // the new namespace.
    if (::unshare(CLONE_NEWUSER) != 0) ::_exit(SETUP_FAILED);
    char c = 'r';
    if (::write(ready_write.get(), &c, 1) != 1 || ::read(go_read.get(), &c, 1) != 1) {
      ::_exit(SETUP_FAILED);
    }
    ::_exit(in_initial_user_namespace() ? ANSWER_TRUE : ANSWER_FALSE);
  }
  // With the parent's write end closed, the read below returns 0 if the child dies before writing,
  // instead of blocking.
  ready_write.reset();
  char c = 'g';
  bool written = ::read(ready_read.get(), &c, 1) == 1;
  // An empty map writes nothing and leaves the child's namespace with no mapping.
  if (written && !uid_map.empty()) {
    written = write_in_one_call("/proc/" + std::to_string(pid) + "/uid_map", uid_map);
  }
  (void)::write(go_write.get(), &c, 1);
  // The go byte is sent even after a failed write, so the child finishes and this wait ends.
  const int code = exit_code(pid);
  // A failed handshake or write counts as a set-up failure, whatever the child answered.
  return written ? code : SETUP_FAILED;
}

std::size_t open_descriptor_count() {
  const auto fds = std::filesystem::directory_iterator("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(begin(fds), end(fds)));
}

TEST(InInitialUserNamespace, TrueOnTheHostAndReleasesEveryDescriptor) {
  const std::size_t before = open_descriptor_count();
  EXPECT_TRUE(in_initial_user_namespace());
  EXPECT_TRUE(in_initial_user_namespace("/proc"));
  // /tmp is not procfs, so the check fails early.
  EXPECT_FALSE(in_initial_user_namespace("/tmp"));
  // Comparing the counts before and after shows that no descriptor opened by the checks stays
  // open.
  EXPECT_EQ(open_descriptor_count(), before);
}

TEST(InInitialUserNamespace, FalseInsideAnyOtherUserNamespace) {
  const std::vector<std::string> maps = {
      "",                                  // no mapping written yet
      "0 0 1\n",                           // what a root-mapped sandbox gets
      "0 100000 65536\n",                  // a typical container
      "0 0 4294967294\n",                  // all but the last id
      "0 0 1000\n1000 1000 4294966295\n",  // the whole range in two lines
  };
  for (const auto& map : maps) {
    EXPECT_EQ(answer_in_user_namespace(map), ANSWER_FALSE) << map;
  }
}

TEST(UidMapIsIdentity, OnlyTheOneIdentityLine) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"         0          0 4294967295\n", true},  // as the kernel pads it
      {"0 0 4294967295", true},
      {"\n  \r\n0\t0 4294967295\r\n\n", true},  // blank lines and carriage returns
      {"0\xc2\xa0" "0\xe3\x80\x80" "4294967295\n", true},  // Unicode blanks separate fields
      {"", false},
      {"00 0 4294967295\n", false},
      {"+0 0 4294967295\n", false},
      {"0 0 4294967295 0\n", false},
      {"0 0 4294967295\n0 0 4294967295\n", false},
      {"0 100000 65536\n", false},
      {"0 0 4294967295\n\xff\n", false},  // not UTF-8
  };
  for (const auto& [text, identity] : cases) EXPECT_EQ(uid_map_is_identity(text), identity) << text;
}

TEST(InInitialUserNamespace, TrustsOnlyWhatProcfsListsForThisProcess) {
  const TempDir tmp;
  write_file(tmp / "identity", "         0          0 4294967295\n");
  write_file(tmp / "mnt" / ".keep", "");
  struct Case {
    std::string what;
    std::function<bool()> setup;
    std::string proc_root;
    int expected;
  };
  // A fresh procfs is still accepted because it lists this process itself. After each bind mount,
  // procfs still lists the entry's own inode under its name while fstat sees the mounted file's,
  // so the check refuses.
  const std::vector<Case> cases = {
      {"nothing mounted", [] { return true; }, "/proc", ANSWER_TRUE},
      {"a fresh procfs elsewhere",
       [&] { return ::mount("proc", (tmp / "mnt").c_str(), "proc", 0, nullptr) == 0; },
       (tmp / "mnt").string(), ANSWER_TRUE},
      {"regular file over uid_map",
       [&] { return bind_mount((tmp / "identity").string(), own_dir() + "/uid_map"); }, "/proc",
       ANSWER_FALSE},
      {"gid_map over uid_map",
       [] { return bind_mount(own_dir() + "/gid_map", own_dir() + "/uid_map"); }, "/proc",
       ANSWER_FALSE},
      {"parent's directory over our own",
       [] { return bind_mount("/proc/" + std::to_string(::getppid()), own_dir()); }, "/proc",
       ANSWER_FALSE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer_after_mounts(c.setup, c.proc_root), c.expected) << c.what;
  }
}

TEST(InInitialUserNamespace, FalseWithoutProcfs) {
  const TempDir tmp;
  // The same layout as procfs, on an ordinary file system.
  write_file(tmp / "4242" / "uid_map", "         0          0 4294967295\n");
  // Copies procfs's self link into a directory that fstatfs does not report as procfs.
  std::filesystem::create_directory_symlink("4242", tmp / "self");
  EXPECT_FALSE(in_initial_user_namespace(tmp.str()));
  EXPECT_FALSE(in_initial_user_namespace((tmp / "missing").string()));
  // A regular file cannot be opened as the directory the check needs.
  EXPECT_FALSE(in_initial_user_namespace((tmp / "4242" / "uid_map").string()));
}

TEST(UserNameForUid, HostAccounts) {
  EXPECT_EQ(user_name_for_uid(0), "root");
  // Assumes the host has no account with this uid.
  EXPECT_EQ(user_name_for_uid(3999999999u), std::nullopt);
}

}  // namespace
}  // namespace kvostats

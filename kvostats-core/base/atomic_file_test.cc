/*
 * Tests replace_file against what its header promises: the target ends with exactly the new
 * content and the requested mode whatever the umask, and a symbolic link at the path is replaced
 * while its target keeps its content. A failure returns the failing step's error and changes
 * nothing, and a reader working alongside only ever sees whole versions. Each case runs in a fresh
 * TempDir. Comparing directory listings before and after is what catches a temporary file left
 * behind.
 */
#include "kvostats-core/base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kvostats-core/base/file_text.h"
#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Bare names, so listings taken at different moments compare directly; dot-names are listed too,
// which is where a leftover temporary file would show.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// lstat reports a symbolic link itself rather than its target, and the mask keeps the permission
// and setuid/setgid/sticky bits while dropping the file type.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Restores the umask a case changed.
class UmaskGuard {
 public:
  // umask returns the mask it replaces, which the destructor puts back.
  explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(ReplaceFile, WritesWholeContentWithExactModeAndLeavesNothingElse) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& dir)> before;
    mode_t mode;
    mode_t umask;
  };
  // The 0644 case under umask 077 would come out as 0600 if the mode were left to the umask, so it
  // passes only when replace_file applies the mode itself.
  const std::vector<Case> cases = {
      {"new file", [](const fs::path&) {}, 0600, 022},
      {"mode wider than the umask allows", [](const fs::path&) {}, 0644, 077},
      {"over an older file with another mode",
       [](const fs::path& dir) { testing::write_file(dir / "out", "old content, longer than the new", 0600); },
       0644, 022},
      {"over a symbolic link, whose target stays",
       [](const fs::path& dir) {
         testing::write_file(dir / "victim", "precious");
         fs::create_symlink(dir / "victim", dir / "out");
       },
       0600, 022},
  };
  for (const Case& c : cases) {
    TempDir dir;
    c.before(dir.path());
    // For the cases where "out" exists beforehand, the insert changes nothing, so the listing must
    // stay exactly as it was.
    std::set<std::string> expected = entries(dir.path());
    expected.insert("out");
    const UmaskGuard mask(c.umask);
    const std::string path = (dir / "out").string();
    ASSERT_TRUE(replace_file(path, "new\n", c.mode).has_value()) << c.name;
    EXPECT_FALSE(fs::is_symlink(dir / "out")) << c.name;
    EXPECT_EQ(testing::read_file(dir / "out"), "new\n") << c.name;
    EXPECT_EQ(mode_of(dir / "out"), c.mode) << c.name;
    EXPECT_EQ(entries(dir.path()), expected) << c.name;
    // Only the symbolic link case creates "victim"; its unchanged content shows the write did not
    // go through the link.
    if (fs::exists(dir / "victim")) {
      EXPECT_EQ(testing::read_file(dir / "victim"), "precious") << c.name;
    }
  }
}

TEST(ReplaceFile, BareNameIsInTheWorkingDirectory) {
  TempDir dir;
  const fs::path old_cwd = fs::current_path();
  // The working directory is restored before any assertion, so a failure does not leave the
  // process inside a directory that TempDir then removes.
  fs::current_path(dir.path());
  const auto result = replace_file("bare", "x", 0600);
  fs::current_path(old_cwd);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(testing::read_file(dir / "bare"), "x");
}

TEST(ReplaceFile, FailureLeavesTargetAndDirectoryAsTheyWere) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& dir)> before;
    std::string target;  // relative to the directory
    int error;
  };
  const std::vector<Case> cases = {
      {"missing directory", [](const fs::path&) {}, "no-such-dir/out", ENOENT},
      {"directory in the target's place",
       [](const fs::path& dir) {
         fs::create_directory(dir / "out");
         testing::write_file(dir / "out" / "inside", "kept");
       },
       "out", EISDIR},
      {"target names a directory", [](const fs::path&) {}, "sub/", EISDIR},
      {"parent is a file", [](const fs::path& dir) { testing::write_file(dir / "file", "kept"); }, "file/out",
       ENOTDIR},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // "sub" exists in every case, so "sub/" names a real directory and ends with an empty last
    // component.
    fs::create_directory(dir / "sub");
    c.before(dir.path());
    const std::set<std::string> before = entries(dir.path());
    // The expected errors: ENOENT from opening a missing directory, EISDIR from the empty name or
    // from renaming over a directory, and ENOTDIR from opening a regular file as a directory.
    const auto result = replace_file((dir / c.target).string(), "new", 0600);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().code, c.error) << c.name;
    // An equal listing shows that the temporary file was removed on the failing path.
    EXPECT_EQ(entries(dir.path()), before) << c.name;
    if (fs::exists(dir / "out" / "inside")) {
      EXPECT_EQ(testing::read_file(dir / "out" / "inside"), "kept") << c.name;
    }
  }
}

TEST(ReplaceFile, FailedWriteRemovesTemporaryAndKeepsOldContent) {
  TempDir dir;
  testing::write_file(dir / "out", "old");
  const std::set<std::string> before = entries(dir.path());
  // A file size limit makes the write itself fail part-way (EFBIG instead of
  // the signal once that is ignored), after the temporary file exists.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // 1000 bytes against a 16-byte limit, so the write stops after the temporary file was created
  // and partly written.
  const auto result = replace_file((dir / "out").string(), std::string(1000, 'x'), 0600);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, EFBIG);
  EXPECT_EQ(testing::read_file(dir / "out"), "old");
  EXPECT_EQ(entries(dir.path()), before);
}

// A reader that opens the file over and over while it is replaced sees only
// whole versions, never an empty or partial one.
TEST(ReplaceFile, ConcurrentReaderSeesOnlyWholeVersions) {
  TempDir dir;
  const std::string path = (dir / "out").string();
  // The size identifies the version: version(2) has 4096 + 74 + 1 = 4171 bytes, and (4171 - 4097)
  // / 37 gives 2 back.
  auto version = [](int i) { return std::string(4096 + i * 37, static_cast<char>('a' + i % 26)) + "\n"; };
  ASSERT_TRUE(replace_file(path, version(0), 0644).has_value());
  std::atomic<bool> done{false};
  std::vector<std::string> torn;
  int reads = 0;
  std::thread reader([&] {
    while (!done.load()) {
      const auto text = read_whole_file(path);
      ++reads;
      if (!text) {
        torn.push_back("read failed: " + os_error_text(text.error()));
        continue;
      }
      // A cut or mixed read maps to the wrong version: 4100 bytes gives (4100 - 4097) / 37 = 0,
      // and version(0) has 4097 bytes, so the comparison fails.
      const bool whole = text->size() >= 4097 && *text == version(static_cast<int>((text->size() - 4097) / 37));
      if (!whole) torn.push_back(text->substr(0, 40));
    }
  });
  bool all_written = true;
  // The call stands left of &&, so every replacement still runs after one has failed.
  for (int i = 1; i <= 200; ++i) all_written = replace_file(path, version(i), 0644).has_value() && all_written;
  done.store(true);
  reader.join();
  EXPECT_TRUE(all_written);
  EXPECT_GT(reads, 0);
  // The message, and so torn.front(), is only evaluated when the expectation fails, that is when
  // torn holds an entry.
  EXPECT_TRUE(torn.empty()) << torn.size() << " torn reads, first: " << torn.front();
  // After 201 replacements nothing but the target is left.
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"out"});
}

}  // namespace
}  // namespace kvostats

/*
 * Tests that reading takes only regular files and never blocks, and that the final-link option
 * refuses a symbolic link only as the path's last component. Each case builds the path afresh and
 * checks both readers' whole result, bytes or OS error.
 */
#include "kvostats-core/base/file_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

using testing::TempDir;

TEST(FileText, ReadsOnlyRegularFilesWithoutBlocking) {
  TempDir dir;
  const std::string path = (dir / "file").string();
  struct Case {
    std::string name;
    std::function<void()> make;
    OsResult<std::string> whole;
    OsResult<std::string> utf8;
  };
  // The device link is followed by default, so it is the character device behind it that fails
  // with EINVAL; the directory fails with EISDIR before any read.
  const std::vector<Case> cases = {
      {"text", [&] { testing::write_file(path, "1234\n"); }, "1234\n", "1234\n"},
      {"empty", [&] { testing::write_file(path, ""); }, "", ""},
      {"not UTF-8", [&] { testing::write_file(path, "\xff"); }, "\xff", std::unexpected(OsError{EILSEQ})},
      {"missing", [] {}, std::unexpected(OsError{ENOENT}), std::unexpected(OsError{ENOENT})},
      {"directory", [&] { ::mkdir(path.c_str(), 0755); }, std::unexpected(OsError{EISDIR}),
       std::unexpected(OsError{EISDIR})},
      // No writer ever comes: a blocking open would wait for ever.
      {"FIFO", [&] { ::mkfifo(path.c_str(), 0644); }, std::unexpected(OsError{EINVAL}),
       std::unexpected(OsError{EINVAL})},
      {"link to a device", [&] { ::symlink("/dev/zero", path.c_str()); }, std::unexpected(OsError{EINVAL}),
       std::unexpected(OsError{EINVAL})},
  };
  for (const Case& c : cases) {
    // Clears what the previous case made, file, directory, FIFO or link, so each case starts from
    // a missing path.
    std::filesystem::remove_all(path);
    c.make();
    EXPECT_EQ(read_whole_file(path), c.whole) << c.name;
    EXPECT_EQ(read_utf8_file(path), c.utf8) << c.name;
  }
}

TEST(FileText, OpensThroughALinkOnlyWhenAskedTo) {
  TempDir dir;
  testing::write_file(dir / "file", "text");
  ::symlink((dir / "file").c_str(), (dir / "link").c_str());
  ::symlink(dir.str().c_str(), (dir / "directory link").c_str());
  struct Case {
    std::string path;
    bool follow;
    OsResult<std::size_t> size;
  };
  const std::vector<Case> cases = {
      {(dir / "file").string(), false, 4},
      {(dir / "link").string(), true, 4},
      {(dir / "link").string(), false, std::unexpected(OsError{ELOOP})},
      // Only the last component is held to it.
      {(dir / "directory link" / "file").string(), false, 4},
  };
  for (const Case& c : cases) {
    const auto file = open_regular_file(c.path, {.follow_final_link = c.follow});
    // Folds the opened file to its size or its error, so one comparison checks both outcomes; 4 is
    // the length of "text".
    EXPECT_EQ(file ? OsResult<std::size_t>(file->size) : std::unexpected(file.error()), c.size) << c.path;
  }
}

}  // namespace
}  // namespace kvostats

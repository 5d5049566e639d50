/*
 * Checks several cursor cases: a position survives save and load, a missing file loads as no
 * position, and corrupt, newer-version or directory cursors fail with a message naming the path
 * and its first cause. Saving into a missing directory fails the same way.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/cursor_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

using testing::TempDir;

TEST(CursorFile, MissingFileIsAFirstRunAndSavedPositionsComeBack) {
  TempDir dir;
  const std::string path = (dir / "cursor").string();
  const auto none = load_cursor(path);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  SnapshotPosition position(100);
  position.record("1000", "150.snapshot", 150);
  ASSERT_TRUE(save_cursor(path, position).has_value());
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The saved file has exactly mode 0600, as CURSOR_FILE_MODE asks.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const auto loaded = load_cursor(path);
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ((*loaded)->since(), 100);
  // The recorded file is no longer wanted after loading, so the printed list survived the round
  // trip.
  EXPECT_FALSE((*loaded)->wanted("1000", "150.snapshot", 150));
  // Only the cursor file is in the directory: no temporary file is left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(CursorFile, UnusableFilesAreErrorsNamingThem) {
  TempDir dir;
  const std::string corrupt = (dir / "corrupt").string();
  testing::write_file(corrupt, "{\"since\":");
  const std::string newer = (dir / "newer").string();
  // Valid JSON but version 2: refused as invalid, not taken as a first run.
  testing::write_file(newer, R"({"printed":[],"since":1,"version":2})");
  const std::string directory = (dir / "dir").string();
  std::filesystem::create_directory(directory);
  struct Case {
    std::string path;
    std::string message;
    std::string first_cause;
  };
  // A directory fails at the read, before any parsing, so its message says read rather than
  // invalid.
  const std::vector<Case> cases = {
      {corrupt, "Invalid cursor file " + corrupt, "not a saved position"},
      {newer, "Invalid cursor file " + newer, "unknown version (this program reads version 1)"},
      {directory, "Failed to read cursor file " + directory, "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    const auto loaded = load_cursor(c.path);
    ASSERT_FALSE(loaded.has_value()) << c.path;
    EXPECT_EQ(loaded.error().message, c.message);
    ASSERT_FALSE(loaded.error().causes.empty());
    EXPECT_EQ(loaded.error().causes[0], c.first_cause);
  }
  // The parent directory does not exist, so the replace cannot happen.
  const auto unsaved = save_cursor((dir / "missing" / "cursor").string(), SnapshotPosition(0));
  ASSERT_FALSE(unsaved.has_value());
  EXPECT_EQ(unsaved.error().message, "Failed to save cursor file " + (dir / "missing" / "cursor").string());
}

}  // namespace
}  // namespace kvostats

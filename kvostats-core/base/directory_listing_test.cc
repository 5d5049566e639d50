/*
 * Checks that a listing yields every entry exactly once, "." and ".." included, and that a failed
 * open reports ENOENT for a missing path and ENOTDIR for a plain file.
 */
#include "kvostats-core/base/directory_listing.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

using testing::TempDir;

TEST(DirectoryListing, ListsEveryEntryOnce) {
  TempDir dir;
  testing::write_file(dir / "a.snapshot", "");
  testing::write_file(dir / "b", "");
  ::mkdir((dir / "sub").c_str(), 0755);
  auto listing = DirectoryListing::open(dir.str());
  ASSERT_TRUE(listing.has_value());
  std::vector<std::string> names;
  // An empty optional ends the loop; a read error fails the assertion instead of ending it.
  for (;;) {
    const auto name = listing->next();
    ASSERT_TRUE(name.has_value());
    if (!*name) break;
    names.emplace_back(**name);
  }
  // Sorted because the directory stream gives entries in no fixed order.
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a.snapshot", "b", "sub"}));
}

TEST(DirectoryListing, OpenFailures) {
  TempDir dir;
  testing::write_file(dir / "file", "");
  struct Case {
    std::string path;
    int error;
  };
  const std::vector<Case> cases = {
      {(dir / "missing").string(), ENOENT},
      {(dir / "file").string(), ENOTDIR},
  };
  for (const Case& c : cases) {
    const auto listing = DirectoryListing::open(c.path);
    ASSERT_FALSE(listing.has_value()) << c.path;
    EXPECT_EQ(listing.error(), OsError{c.error}) << c.path;
  }
}

}  // namespace
}  // namespace kvostats

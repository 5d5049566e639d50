#include "kvostats-cli/bin/kvo_read_snapshot/digest_sources.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "kvostats-cli/bin/kvo_read_snapshot/output_test_support.h"
#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

using testing::snapshot_document;
using testing::TempDir;

// A snapshot is read again only where its file's name, its dump_time and its
// uid still agree; what the digest does not read is left out.
TEST(SnapshotRefetch, GivesTheSnapshotOnlyWhileItIsStillThere) {
  TempDir store;
  std::filesystem::create_directories(store / "1001");
  testing::write_file(store / "1001" / "1700000000.snapshot",
                      R"({"uid": 1001, "dump_time": 1700000000, "snap_sql": [[0, 0, "SELECT 1"]], "other": 1})");
  testing::write_file(store / "1001" / "1700000060.snapshot", R"({"uid": 1001, "dump_time": 1700000099})");
  testing::write_file(store / "1001" / "1700000120.snapshot", R"({"uid": 1002, "dump_time": 1700000120})");
  testing::write_file(store / "1001" / "1700000240.snapshot", R"({"uid": 1001, "dump_time": 17)");
  testing::write_file(store / "elsewhere.json", R"({"uid": 1001, "dump_time": 1700000300})");
  std::filesystem::create_symlink(store / "elsewhere.json", store / "1001" / "1700000300.snapshot");
  std::filesystem::create_directories(store / "1001" / "1700000360.snapshot");
  const SnapshotRefetch refetch = snapshot_refetch(store.path().string());

  const auto found = refetch(1001, 1700000000);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, snapshot_document(R"({"uid": 1001, "dump_time": 1700000000, "snap_sql": [[0, 0, "SELECT 1"]]})"));
  const std::vector<std::pair<std::int64_t, std::int64_t>> gone = {
      {1001, 1700000060},          // rewritten with another dump_time
      {1001, 1700000120},          // now names another account
      {1001, 1700000180},          // no such file
      {1001, 1700000240},          // no longer a whole document
      {1001, 1700000300},          // a symbolic link, not followed
      {1001, 1700000360},          // not a regular file
      {1002, 1700000000},          // no such account directory
      {-1, 1700000000},            // not an account's uid
      {4294967296, 1700000000}};
  for (const auto& [uid, time] : gone) EXPECT_FALSE(refetch(uid, time).has_value()) << uid << " " << time;
}

TEST(AccountNames, NamesFromTheAccountDatabase) {
  const AccountNameLookup names = account_names();
  EXPECT_EQ(names(0), "root");
  EXPECT_EQ(names(0), "root");  // the second time from what was found
  EXPECT_EQ(names(-1), std::nullopt);
  EXPECT_EQ(names(4294967296), std::nullopt);
}

}  // namespace
}  // namespace kvostats

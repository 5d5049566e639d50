#include "kvostats-cli/bin/kvo_read_snapshot/store_layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvostats {
namespace {

TEST(StoreLayout, SnapshotFileNames) {
  // A sign is accepted once, leading zeros are allowed, and the int64 limits parse exactly while
  // one past INT64_MAX fails. The suffix is case-sensitive, a bare ".snapshot" has no stem, and
  // spaces, exponents and invalid bytes are rejected.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"1700000000.snapshot", 1700000000},
      {"+1700000000.snapshot", 1700000000},
      {"-5.snapshot", -5},
      {"0.snapshot", 0},
      {"0001.snapshot", 1},
      {"9223372036854775807.snapshot", INT64_MAX},
      {"-9223372036854775808.snapshot", INT64_MIN},
      {"9223372036854775808.snapshot", std::nullopt},
      {".snapshot", std::nullopt},
      {"x.snapshot", std::nullopt},
      {"+.snapshot", std::nullopt},
      {"-.snapshot", std::nullopt},
      {"+-5.snapshot", std::nullopt},
      {"1700000000.snapshot.tmp", std::nullopt},
      {"1700000000.SNAPSHOT", std::nullopt},
      {" 5.snapshot", std::nullopt},
      {"5 .snapshot", std::nullopt},
      {"1e3.snapshot", std::nullopt},
      {"5\xff.snapshot", std::nullopt},
      {"1700000000", std::nullopt},
      {"1700000000snapshot", std::nullopt},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(snapshot_file_timestamp(name), expected) << name;
  }
}

TEST(StoreLayout, AccountDirectoryNames) {
  // Names parse as unsigned 32-bit: a leading "+" and leading zeros pass, while "-1", 4294967296,
  // surrounding spaces and non-ASCII bytes do not.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1000", true},       {"+1000", true},       {"001000", true},      {"0", true},
      {"4294967295", true}, {"4294967296", false}, {"-1", false},         {"+", false},
      {"", false},          {"abc", false},        {"1000.old", false},   {" 1000", false},
      {"1000 ", false},     {"++1", false},        {"1\xff", false},      {"\xef\xbc\x91", false},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(is_account_directory_name(name), expected) << name;
  }
}

TEST(StoreLayout, PathsOfTheStore) {
  EXPECT_EQ(snapshot_path("/var/kvo/snapshots", 1000, 1700000000), "/var/kvo/snapshots/1000/1700000000.snapshot");
  // The largest uid and a negative time are written as plain decimals.
  EXPECT_EQ(snapshot_path("/r", 4294967295u, -5), "/r/4294967295/-5.snapshot");
  EXPECT_EQ(account_directory_path("/r", 0), "/r/0");
  // What the layout writes, it reads back.
  const std::string path = snapshot_path("/r", 7, 42);
  // The round trip: the name snapshot_path writes gives back its time, and its directory's name is
  // an account name.
  EXPECT_EQ(snapshot_file_timestamp(store_entry_name(path)), 42);
  EXPECT_TRUE(is_account_directory_name(store_entry_name(store_entry_directory(path))));
  EXPECT_EQ(store_entry_directory(path), "/r/7");
  // A temporary name beside it is not a snapshot's.
  EXPECT_EQ(snapshot_file_timestamp(std::string(store_entry_name(path)) + std::string(TEMPORARY_SUFFIX)), std::nullopt);
}

}  // namespace
}  // namespace kvostats

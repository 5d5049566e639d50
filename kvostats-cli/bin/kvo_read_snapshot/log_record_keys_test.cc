/*
 * Checks the @kvostats member as it appears on the line json_line writes, that ids are stable per
 * file and distinct across files and hosts, that each account is looked up once, where RFC 3339
 * writing stops, and that the host name is the system's.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/log_record_keys.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "kvostats-cli/bin/kvo_read_snapshot/json_lines_output.h"
#include "kvostats-core/base/json_reader.h"

namespace kvostats {
namespace {

// A text that fails to parse fails the test and yields null, so the remaining checks still run.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text, {});
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

// Only uid 1001 has a name; every other uid is nameless.
LogRecordKeys::AccountLookup names_with_alice() {
  return [](std::uint32_t uid) -> std::optional<std::string> {
    if (uid == 1001) return "alice";
    return std::nullopt;
  };
}

// Comparing whole lines also checks order: @kvostats sorts ahead of letters so it comes first, and
// a replaced member appears only once.
TEST(LogRecordKeys, EachRecordCarriesHostAccountTimeAndIdOnTheLineTheWriterMakes) {
  struct Case {
    std::optional<std::string> host;
    std::string snapshot;
    SnapshotCoordinates where;
    std::string line;
  };
  const SnapshotCoordinates alices{"1001", "1765683710.snapshot", 1001, 1765683710};
  // The "+1001" and "-1.snapshot" case shows the id keeps the names as listed while the uid and
  // time fields give the account and time; time −1 is the second before the epoch, and
  // 253402300800 falls in year 10000, so its time is null.
  const std::vector<Case> cases = {
      {"web01", R"({"uid":1001,"dump_time":1765683710})", alices,
       R"({"@kvostats":{"account":"alice","host":"web01","id":"web01/1001/1765683710.snapshot",)"
       R"("time":"2025-12-14T03:41:50Z"},"dump_time":1765683710,"uid":1001})"},
      // An account without a name, and a host without one.
      {std::nullopt, R"({"uid":1002})", {"1002", "0.snapshot", 1002, 0},
       R"({"@kvostats":{"account":null,"host":null,"id":"/1002/0.snapshot","time":"1970-01-01T00:00:00Z"},)"
       R"("uid":1002})"},
      // Snapshots that are not objects are wrapped.
      {"web01", "[1,2]", alices,
       R"({"@kvostats":{"account":"alice","host":"web01","id":"web01/1001/1765683710.snapshot",)"
       R"("time":"2025-12-14T03:41:50Z"},"snapshot":[1,2]})"},
      {"web01", "null", alices,
       R"({"@kvostats":{"account":"alice","host":"web01","id":"web01/1001/1765683710.snapshot",)"
       R"("time":"2025-12-14T03:41:50Z"},"snapshot":null})"},
      {"h", "{}", {"+1001", "-1.snapshot", 1001, -1},
       R"({"@kvostats":{"account":"alice","host":"h","id":"h/+1001/-1.snapshot","time":"1969-12-31T23:59:59Z"}})"},
      // A member of the same name in the snapshot is replaced, not doubled.
      {"h", R"({"@kvostats":"forged","a":1})", {"7", "253402300800.snapshot", 7, 253402300800},
       R"({"@kvostats":{"account":null,"host":"h","id":"h/7/253402300800.snapshot","time":null},"a":1})"},
  };
  for (const Case& c : cases) {
    // A fresh LogRecordKeys per case keeps cached names from crossing between cases.
    LogRecordKeys keys(c.host, names_with_alice());
    json::Value snapshot = parsed(c.snapshot);
    keys.add_to(snapshot, c.where);
    const std::string line = json_line(std::move(snapshot), false);
    EXPECT_EQ(line, c.line + "\n") << c.snapshot;
    // Host is null exactly when no host was given.
    EXPECT_EQ(parsed(line).find("@kvostats")->find("host")->is_null(), !c.host.has_value());
  }
}

TEST(LogRecordKeys, TheSameFileGetsTheSameIdAndDifferentFilesDifferentOnes) {
  LogRecordKeys keys("web01", names_with_alice());
  const std::vector<SnapshotCoordinates> files = {
      {"1001", "1765683710.snapshot", 1001, 1765683710},
      {"01001", "1765683710.snapshot", 1001, 1765683710},  // another directory of the same uid
      {"1001", "01765683710.snapshot", 1001, 1765683710},  // another file of the same second
      {"1001", "1765683711.snapshot", 1001, 1765683711},
      {"1002", "1765683710.snapshot", 1002, 1765683710},
  };
  std::set<std::string> ids;
  // Two passes over the same five files add no new ids, so the set ends with one id per file.
  for (int run = 0; run < 2; ++run) {
    for (const SnapshotCoordinates& where : files) {
      json::Value snapshot = json::Value::empty_object();
      keys.add_to(snapshot, where);
      ids.insert(std::string(snapshot.find("@kvostats")->find("id")->as_string()));
    }
  }
  EXPECT_EQ(ids.size(), files.size());
  json::Value other_host = json::Value::empty_object();
  // The same file under another host yields an id not seen before.
  LogRecordKeys("web02", names_with_alice()).add_to(other_host, files[0]);
  EXPECT_FALSE(ids.contains(std::string(other_host.find("@kvostats")->find("id")->as_string())));
}

TEST(LogRecordKeys, EachAccountIsLookedUpOnce) {
  int lookups = 0;
  LogRecordKeys keys("h", [&lookups](std::uint32_t uid) -> std::optional<std::string> {
    ++lookups;
    return uid == 1 ? std::optional<std::string>("one") : std::nullopt;
  });
  // Five records over two uids: the lookup runs twice, once for the nameless uid 2 as well.
  for (const std::uint32_t uid : {1u, 2u, 1u, 2u, 1u}) {
    json::Value snapshot = json::Value::empty_object();
    keys.add_to(snapshot, {"d", "0.snapshot", uid, 0});
  }
  EXPECT_EQ(lookups, 2);
}

TEST(LogRecordKeys, Rfc3339CoversTheFourDigitYears) {
  // Both ends of the years 0000 to 9999 are written, one second past either is not, and the int64
  // extremes are refused before conversion.
  const std::vector<std::pair<std::int64_t, std::optional<std::string>>> cases = {
      {0, "1970-01-01T00:00:00Z"},
      {1765683710, "2025-12-14T03:41:50Z"},
      {-62135596800, "0001-01-01T00:00:00Z"},
      {-62167219200, "0000-01-01T00:00:00Z"},
      {-62167219201, std::nullopt},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, std::nullopt},
      {INT64_MIN, std::nullopt},
      {INT64_MAX, std::nullopt},
  };
  for (const auto& [time, text] : cases) EXPECT_EQ(rfc3339_utc(time), text) << time;
}

TEST(LogRecordKeys, TheHostNameIsTheSystems) {
  char name[256] = {};
  // The expected name is read the same way, with the last byte kept zero.
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(local_host_name(), std::string(name));
}

}  // namespace
}  // namespace kvostats

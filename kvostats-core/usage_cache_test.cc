/*
 * Checks that parse_usage_cache and read_usage_cache accept and refuse the same documents with the
 * same results: each case is parsed from text, then written to a file and read back. Valid cases
 * compare the whole map. Invalid ones expect an error from the parser and an empty map from the
 * file. A last test covers files that are malformed, not UTF-8, missing or a directory.
 */
#include "kvostats-core/usage_cache.h"

#include <gtest/gtest.h>

#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(UsageCache, ValidDocuments) {
  // Expected entries give cause_of_restrict, cpu, io and time_of_restrict in that order, and "-"
  // is the cause an entry without one holds.
  const struct {
    std::string_view text;
    UsageMap expected;
  } cases[] = {
      {R"({"dbquellor_data": {"alice": {"cpu": 12.5}}})", {{"alice", {"-", 12.5, 0, 0}}}},
      {R"( {"version": [1, {"x": 2}], "dbquellor_data": {
           "a": {"cpu": 3, "io": 4.5, "cause_of_restrict": "read", "time_of_restrict": -7, "other": null},
           "b": {}}} )",
       {{"a", {"read", 3, 4.5, -7}}, {"b", {"-", 0, 0, 0}}}},
      {R"({"dbquellor_data": {}})", {}},
      // A user name given twice: the later entry wins.
      {R"({"dbquellor_data": {"a": {"cpu": 1}, "b": {"io": 2}, "a": {"io": 3}}})",
       {{"a", {"-", 0, 3, 0}}, {"b", {"-", 0, 2, 0}}}},
      // Members the cache does not use may repeat; escaped names are names.
      {R"({"x": 1, "x": 2, "dbquellor_data": {"a": {"y": 1, "y": 2, "c\u0070u": 4}}})", {{"a", {"-", 4, 0, 0}}}},
      // Numbers at the edges of their kinds, and a name given by escape.
      {R"({"dbquellor_data": {"a": {"io": -0, "cpu": 1E-400}, "\u00e9": {"cpu": 12345678901234567890, "io": 1e2}}})",
       {{"a", {"-", 0, -0.0, 0}}, {"\u00e9", {"-", 12345678901234567890.0, 100, 0}}}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const auto parsed = parse_usage_cache(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.expected) << c.text;
    // The file is read by the same rules, without the tree.
    write_file(dir / "cache.json", c.text);
    // The same file is overwritten for each case, since write_file truncates it.
    EXPECT_EQ(read_usage_cache((dir / "cache.json").string()), c.expected) << c.text;
  }
}

TEST(UsageCache, InvalidDocuments) {
  // Each is refused as a whole: trailing text, a wrong type or null, 1e400 overflowing a double,
  // -0 or a fraction as a time, and a member repeated in an entry, even by escape or in an entry a
  // later one replaces.
  const std::string_view cases[] = {
      "",
      "[]",
      "{}",
      "{} x",
      R"({"dbquellor_data": {"a": {}}} x)",
      R"({"dbquellor_data": []})",
      R"({"dbquellor_data": null})",
      R"({"dbquellor_data": {}, "dbquellor_data": {}})",
      R"({"dbquellor_data": {"a": 5}})",
      R"({"dbquellor_data": {"a": {"cpu": null}}})",
      R"({"dbquellor_data": {"a": {"cpu": "1"}}})",
      R"({"dbquellor_data": {"a": {"cpu": 1e400}}})",
      R"({"dbquellor_data": {"a": {"cpu": {}}}})",
      R"({"dbquellor_data": {"a": {"cause_of_restrict": 1}}})",
      R"({"dbquellor_data": {"a": {"time_of_restrict": 1.5}}})",
      R"({"dbquellor_data": {"a": {"time_of_restrict": -0}}})",
      R"({"dbquellor_data": {"a": {"time_of_restrict": 9223372036854775808}}})",
      R"({"dbquellor_data": {"a": {"cpu": 1, "cpu": 2}}})",
      R"({"dbquellor_data": {"a": {"cpu": 1, "c\u0070u": 2}}})",
      // Every entry counts, also one that a later entry of the same user replaces.
      R"({"dbquellor_data": {"a": {"cpu": null}, "a": {"cpu": 1}}})",
      R"({"dbquellor_data": {"a": {"io": 1, "io": 1}, "a": {}}})",
      R"({"x": 1, "x": 2, "dbquellor_data": {"a": {"io": "1"}}})",
      R"({"x": 1, "x": 2})",
  };
  TempDir dir;
  for (const auto text : cases) {
    EXPECT_FALSE(parse_usage_cache(text).has_value()) << text;
    write_file(dir / "cache.json", text);
    // The file reader gives no error, so a refusal shows only as an empty map, the same as a valid
    // empty cache.
    EXPECT_TRUE(read_usage_cache((dir / "cache.json").string()).empty()) << text;
  }
}

TEST(UsageCache, FileFallsBackToEmpty) {
  TempDir dir;
  write_file(dir / "good.json", R"({"dbquellor_data": {"alice": {"io": 2}}})");
  write_file(dir / "bad.json", R"({"dbquellor_data": {"alice": {"io": 2}}} trailing)");
  // The lone bytes 0xE9 and 0xF4 are not valid UTF-8 here, so the whole file counts as empty.
  write_file(dir / "latin1.json", "{\"dbquellor_data\": {\"j\xE9r\xF4me\": {}}}");
  EXPECT_EQ(read_usage_cache((dir / "good.json").string()), (UsageMap{{"alice", {"-", 0, 2, 0}}}));
  EXPECT_TRUE(read_usage_cache((dir / "bad.json").string()).empty());
  EXPECT_TRUE(read_usage_cache((dir / "latin1.json").string()).empty());
  EXPECT_TRUE(read_usage_cache((dir / "missing.json").string()).empty());
  // A directory given as the path cannot be read as a file and also yields an empty map.
  EXPECT_TRUE(read_usage_cache(dir.str()).empty());
}

}  // namespace
}  // namespace kvostats

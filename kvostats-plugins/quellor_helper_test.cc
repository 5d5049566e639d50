/*
 * Checks the quellor limits client against a fake helper and against the document reader directly.
 * It covers that one helper run carries every user name and that an empty list runs nothing. It
 * also covers which documents decode to which maps, and which fail with which exact message and
 * position. A repeated user name must leave positions unchanged. It also checks how helper
 * failures are worded, and that a large document with a repeated name still decodes.
 */
#include "kvostats-plugins/quellor_helper.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvostats-core/testing/fake_helper.h"
#include "kvostats-core/testing/test_support.h"

namespace kvostats {

// Found by argument lookup from the map comparisons below.
bool operator==(const QuellorLimits& a, const QuellorLimits& b) {
  // Compares all four fields, because unordered_map equality compares mapped values with == and
  // QuellorLimits declares no such operator.
  return a.cpu == b.cpu && a.io == b.io && a.error == b.error && a.absent == b.absent;
}

namespace {

using testing::TempDir;

using testing::FakeHelper;

TEST(QuellorHelper, OneRunForAllNames) {
  // The answer covers three of the four users asked for; alice's extra member x, with nested
  // values, must be skipped, not refused.
  const FakeHelper helper(R"({"alice": {"cpu": 100, "io": 2.5, "error": null, "absent": false, "x": [1, {}]},
 "bob smith": {"absent": true},
 "carol": {"cpu": null, "error": "no such user"}}
)");
  // dave is asked for but left out of the answer, so he must be missing from the map rather than
  // present with empty limits.
  const auto r = fetch_quellor_limits({"alice", "bob smith", "carol", "dave"}, helper.path());
  ASSERT_TRUE(r.has_value()) << r.error().one_line();
  EXPECT_EQ(helper.args(), (std::vector<std::string>{"limits", "alice", "bob smith", "carol", "dave"}));
  // Fields go in declaration order cpu, io, error, absent; the integer 100 reads as 100.0, and any
  // member not given stays null or false.
  const QuellorLimitsMap expected = {
      {"alice", {100.0, 2.5, std::nullopt, false}},
      {"bob smith", {std::nullopt, std::nullopt, std::nullopt, true}},
      {"carol", {std::nullopt, std::nullopt, "no such user", false}},
  };
  EXPECT_EQ(*r, expected);
}

TEST(QuellorHelper, EmptyListStartsNoProcess) {
  // Had the helper run, this text would fail to parse, so a successful empty map also shows no
  // process started.
  const FakeHelper helper("not json");
  const auto r = fetch_quellor_limits({}, helper.path());
  ASSERT_TRUE(r.has_value()) << r.error().one_line();
  EXPECT_TRUE(r->empty());
  EXPECT_FALSE(helper.ran());
}

TEST(QuellorHelper, Documents) {
  const QuellorLimits none{};
  struct Case {
    std::string text;
    QuellorLimitsMap limits;
  };
  const std::vector<Case> good = {
      {"{}", {}},
      {" {\"a\": {}}\n", {{"a", none}}},
      {R"({"a": {"absent": true}})", {{"a", {std::nullopt, std::nullopt, std::nullopt, true}}}},
      {R"({"a": {"cpu": -0.5, "io": 1e2, "error": ""}})", {{"a", {-0.5, 100.0, "", false}}}},
      // The later entry of a user named twice counts.
      {R"({"a": {"cpu": 1}, "b": {}, "a": {"cpu": 2}})", {{"a", {2.0, std::nullopt, std::nullopt, false}}, {"b", none}}},
      {R"({"\u00e9": {"io": 1}, "é": {"io": 3}})", {{"\u00e9", {std::nullopt, 3.0, std::nullopt, false}}}},
      // Numbers at the edges of their kinds, nulls as not given, escaped names.
      {R"({"a": {"cpu": -0, "io": 1E-400, "error": "x\ty", "absent": true}, "b": {"cpu": null, "io": null},
          "a": {"c\u0070u": 12345678901234567890}, "c": {"io": -9223372036854775808}})",
       {{"a", {12345678901234567890.0, std::nullopt, std::nullopt, false}},
        {"b", none},
        {"c", {std::nullopt, -9223372036854775808.0, std::nullopt, false}}}},
  };
  for (const Case& c : good) {
    const auto r = parse_quellor_limits(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().one_line();
    EXPECT_EQ(*r, c.limits) << c.text;
  }

  struct Bad {
    std::string text;
    std::string error;
  };
  // Type and duplicate errors point just past the value at fault: in {"a": 5} the 5 is the seventh
  // character, so column 8. Trailing text is reported at its first character, and the empty text
  // at column 1.
  const std::vector<Bad> bad = {
      {"[]", "invalid type: sequence, expected a map at line 1 column 3"},
      {R"([{"a": 1}, 2])", "invalid type: sequence, expected a map at line 1 column 14"},
      {R"("a string longer than inline")",
       "invalid type: string \"a string longer than inline\", expected a map at line 1 column 30"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {R"({"a": {}} {})", "trailing characters at line 1 column 11"},
      {R"({"a": 5})", "invalid type: integer `5`, expected a map at line 1 column 8"},
      {R"({"a": {"cpu": "100"}})", "invalid type: string \"100\", expected f64 at line 1 column 20"},
      {R"({"a": {"cpu": 1e400}})", "number out of range at line 1 column 20"},
      {R"({"a": {"io": true}})", "invalid type: boolean `true`, expected f64 at line 1 column 18"},
      {R"({"a": {"error": 5}})", "invalid type: integer `5`, expected a string at line 1 column 18"},
      {R"({"a": {"absent": null}})", "invalid type: null, expected a boolean at line 1 column 22"},
      {R"({"a": {"absent": 0}})", "invalid type: integer `0`, expected a boolean at line 1 column 19"},
      {R"({"a": {"cpu": 1, "c\u0070u": 2}})", "duplicate field `cpu` at line 1 column 31"},
      {R"({"a": {"cpu": 1, "cpu": 2}})", "duplicate field `cpu` at line 1 column 26"},
      {R"({"a": {"x": {"k": 1, "k": 2}}})", "duplicate field `k` at line 1 column 28"},
      // An earlier entry of a repeated name must be well formed too.
      {R"({"a": {"cpu": "x"}, "a": {}})", "invalid type: string \"x\", expected f64 at line 1 column 18"},
      {R"({"a\"{[,": {"absent": 1}, "b": {}, "a\"{[,": {}})",
       "invalid type: integer `1`, expected a boolean at line 1 column 24"},
  };
  for (const Bad& c : bad) {
    const auto r = parse_quellor_limits(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().one_line(), c.error) << c.text;
  }
}

TEST(QuellorHelper, ErrorsInARepeatedEntryKeepTheirPosition) {
  // The same malformed entry, once under a unique name and once under a name
  // that comes back later, is reported at the same line and column.
  struct Case {
    std::string unique;
    std::string error;
  };
  // The first text hides an escaped quote and brace inside a string and spans a tab and newlines;
  // the second hides a key-like "c": { inside a string value.
  const std::vector<Case> cases = {
      {"{\n  \"b\": {\"io\": 1},\n  \"a\":\t{\"x\": \"\\\"}\",\n \"absent\": \"no\"},\n  \"c\": {}\n}",
       "invalid type: string \"no\", expected a boolean at line 4 column 16"},
      {"{\"a\": \"x,\\\"c\\\": {\", \"c\": {}}", "invalid type: string \"x,\\\"c\\\": {\", expected a map at line 1 column 19"},
  };
  for (const Case& c : cases) {
    std::string repeated = c.unique;
    // rfind lands on the real key c, not the escaped one inside the string; renaming it to a makes
    // a well-formed repeat follow the malformed a, which sends the error through the text-order
    // reread.
    repeated.replace(repeated.rfind("\"c\""), 3, "\"a\"");
    const auto first = parse_quellor_limits(c.unique);
    const auto second = parse_quellor_limits(repeated);
    ASSERT_FALSE(first.has_value()) << c.unique;
    ASSERT_FALSE(second.has_value()) << repeated;
    EXPECT_EQ(first.error().one_line(), c.error);
    EXPECT_EQ(second.error().one_line(), c.error) << repeated;
  }
}

TEST(QuellorHelper, HelperFailures) {
  // Short output is quoted whole in the message, newline included.
  const FakeHelper array("[]\n");
  EXPECT_EQ(fetch_quellor_limits({"a"}, array.path()).error().one_line(),
            "failed to parse quellor-helper JSON: invalid type: sequence, expected a map at line 1 column 3: output=[]\n");

  // The refused value is 15 bytes of prefix, 300 x's and a closing quote, 316 in all, so its
  // column is 317; the output quoted in the message stops after 200 bytes.
  const std::string long_doc = "{\"a\": {\"cpu\": \"" + std::string(300, 'x') + "\"}}";
  const FakeHelper wordy(long_doc);
  EXPECT_EQ(fetch_quellor_limits({"a"}, wordy.path()).error().one_line(),
            "failed to parse quellor-helper JSON: invalid type: string \"" + std::string(300, 'x') +
                "\", expected f64 at line 1 column 317: output=" + long_doc.substr(0, 200));

  // The helper's standard output is well formed, but a nonzero exit is reported instead, with the
  // spaces around its standard error trimmed.
  const FakeHelper failing("{}", "echo ' quellor is down ' >&2\nexit 1\n");
  EXPECT_EQ(fetch_quellor_limits({"a"}, failing.path()).error().one_line(),
            failing.path() + " exited with exit status: 1: quellor is down");

  // The output stops inside a UTF-8 sequence, which is reported with its byte index before any
  // JSON is read.
  const FakeHelper garbled("{\"\xc3\"");
  EXPECT_EQ(fetch_quellor_limits({"a"}, garbled.path()).error().one_line(),
            "helper output is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 2");

  const TempDir dir;
  const std::string missing = (dir / "kvostats-quellor-helper").string();
  // A name inside a fresh temporary directory cannot exist, so spawning fails with the operating
  // system's error text.
  EXPECT_EQ(fetch_quellor_limits({"a"}, missing).error().one_line(),
            "failed to spawn " + missing + ": No such file or directory (os error 2)");
}

TEST(QuellorHelper, ManyUsersInOneDocument) {
  std::string doc = "{";
  for (int i = 0; i < 5000; ++i) {
    if (i > 0) doc += ",\n";
    doc += "\"user" + std::to_string(i) + "\": {\"cpu\": " + std::to_string(i) +
           ", \"io\": 1.5, \"error\": null, \"absent\": false, \"extra\": \"x\"}";
  }
  doc += ", \"user7\": {\"absent\": true}}";
  const auto r = parse_quellor_limits(doc);
  ASSERT_TRUE(r.has_value()) << r.error().one_line();
  // 5000 distinct names plus a repeat of user7: the repeat adds no entry.
  EXPECT_EQ(r->size(), 5000u);
  EXPECT_EQ(r->at("user4999").cpu, 4999.0);
  EXPECT_TRUE(r->at("user7").absent);
  // The later user7 entry replaces the earlier one whole, so the cpu of the first is gone.
  EXPECT_FALSE(r->at("user7").cpu.has_value());
}

}  // namespace
}  // namespace kvostats

/*
 * Tests the strict decoder of the saved document and the readers built on it. parse_saved_top is
 * checked for its defaults, a full document, accepted and refused edge cases, the nesting limit,
 * and its exact error text with line and column, including which problem is named first in long
 * lists. read_saved_top is checked on good, malformed, empty, large and unreadable files. A file
 * that cannot be read at all yields an empty document stamped with the current time.
 * read_saved_time is checked on which files give a saved time.
 */
#include "kvostats-cli/bin/novix_top/saved_top.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kvostats-core/base/json_writer.h"
#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

using testing::TempDir;
using testing::write_file;

// Minimal figures: all six are present, and "cpu" and "io" hold only "all", so optional inner
// figures stay absent.
constexpr std::string_view FIGURES =
    R"("cpu": {"all": 1}, "io": {"all": 2}, "iops": 3, "ep": 4, "mem": 5, "pno": 6)";

// A user with only the required members, plus `extra` (", ..." or "").
std::string user(std::string_view id, std::string_view extra = "") {
  // The id is raw JSON, which lets the error cases pass ids that are out of range, negative or
  // fractional.
  return "{\"id\": " + std::string(id) + ", \"usage\": {" + std::string(FIGURES) + "}, \"limit\": {" +
         std::string(FIGURES) + "}" + std::string(extra) + "}";
}

std::string doc_with_users(const std::string& users) { return "{\"users\": [" + users + "]}"; }

// A list of one domain with only the required members, plus `extra`.
std::string domain(std::string_view extra) {
  // Begins with a comma so it can be passed as user()'s `extra`.
  return ", \"domains\": [{\"id\": 3, \"usage\": {" + std::string(FIGURES) + "}, \"limit\": {" + std::string(FIGURES) +
         "}" + std::string(extra) + "}]";
}

// The expectations below end in "\n", the line end that the compact writer adds.
std::string compact(const json::Value& v) { return json::document(v, json::Layout::Compact); }

TEST(SavedTop, EmptyObjectAndDefaults) {
  // White space around the object is allowed, and an empty object has timestamp 0 and no users or
  // resellers.
  const auto empty = parse_saved_top(" {} \n");
  ASSERT_TRUE(empty.has_value()) << empty.error().one_line();
  EXPECT_EQ(empty->timestamp, 0);
  EXPECT_TRUE(empty->users.empty());
  EXPECT_TRUE(empty->resellers.empty());

  const auto minimal = parse_saved_top(doc_with_users(user("501")));
  ASSERT_TRUE(minimal.has_value()) << minimal.error().one_line();
  ASSERT_EQ(minimal->users.size(), 1u);
  const TopUser& u = minimal->users[0];
  EXPECT_EQ(u.id, 501u);
  // Optional strings default to empty and restricted defaults to false, while restriction is
  // absent and domains is empty.
  EXPECT_EQ(u.username, "");
  EXPECT_EQ(u.domain, "");
  EXPECT_EQ(u.reseller, "");
  EXPECT_FALSE(u.restricted);
  EXPECT_FALSE(u.restriction.has_value());
  EXPECT_TRUE(u.domains.empty());
  EXPECT_EQ(u.usage.cpu.all, 1);
  // An absent inner figure is a null value, not zero.
  EXPECT_TRUE(u.usage.cpu.mysql.is_null());
  EXPECT_EQ(u.usage.io.all, 2);
  EXPECT_EQ(u.limit.iops, 3);
  EXPECT_EQ(u.limit.ep, 4);
  EXPECT_EQ(u.limit.mem, 5);
  EXPECT_EQ(u.limit.pno, 6);
}

TEST(SavedTop, FullDocument) {
  // Unknown members at every level ("version", "unknown", "extra", "note") are skipped, while
  // "any" figures keep whatever JSON they hold.
  const std::string text = R"({
  "timestamp": 1733942400.5, "version": {"any": [1, 2]},
  "resellers": [{"id": 1000000500, "x": {"b": 1.0, "a": "t"}}, 7, null],
  "users": [
    {"id": 4294967295, "username": "alice", "domain": "a.example", "reseller": "bob",
     "usage": {"cpu": {"all": 20, "mysql": 2.5}, "io": {"all": 1e3, "mysql": {"r": 1, "w": [true]}},
               "iops": 1.5, "ep": 0, "mem": 1048576, "pno": 7, "unknown": "skipped"},
     "limit": {"cpu": {"all": 100, "mysql": "-"}, "io": {"all": 2048, "mysql": null},
               "iops": 1024, "ep": 20, "mem": 1073741824, "pno": 100},
     "restricted": true, "restriction": {"reason": "Violated the cpu limit", "time": -5, "note": 1},
     "domains": [
       {"id": 7, "name": "a.example", "docroot": "/home/alice/www", "extra": [],
        "usage": {"cpu": {"all": 1, "mysql": 9}, "io": {"all": 2}, "iops": 3, "ep": 4, "mem": 5, "pno": 6},
        "limit": {"cpu": {"all": 10}, "io": {"all": 20}, "iops": 30, "ep": 40, "mem": 50, "pno": 60}},
       {"id": 8, "name": null,
        "usage": {"cpu": {"all": 0}, "io": {"all": 0}, "iops": 0, "ep": 0, "mem": 0, "pno": 0},
        "limit": {"cpu": {"all": 0}, "io": {"all": 0}, "iops": 0, "ep": 0, "mem": 0, "pno": 0}}]},
    {"id": 0, "restriction": null, "usage": {"cpu": {"all": 1}, "io": {"all": 2}, "iops": 3, "ep": 4, "mem": 5, "pno": 6},
     "limit": {"cpu": {"all": 1, "mysql": -3}, "io": {"all": 2, "mysql": 18446744073709551615}, "iops": 3, "ep": 4, "mem": 5, "pno": 6}}
  ]})";
  const auto doc = parse_saved_top(text);
  ASSERT_TRUE(doc.has_value()) << doc.error().one_line();
  EXPECT_EQ(doc->timestamp, 1733942400.5);
  ASSERT_EQ(doc->resellers.size(), 3u);
  // Resellers are kept as JSON values: object members come out sorted by name, and 1.0 keeps its
  // fraction.
  EXPECT_EQ(compact(doc->resellers[0]), "{\"id\":1000000500,\"x\":{\"a\":\"t\",\"b\":1.0}}\n");
  EXPECT_EQ(compact(doc->resellers[1]), "7\n");
  EXPECT_TRUE(doc->resellers[2].is_null());

  ASSERT_EQ(doc->users.size(), 2u);
  const TopUser& a = doc->users[0];
  EXPECT_EQ(a.id, 4294967295u);
  EXPECT_EQ(a.username, "alice");
  EXPECT_EQ(a.domain, "a.example");
  EXPECT_EQ(a.reseller, "bob");
  // 1e3 in a numeric figure reads as 1000.
  EXPECT_EQ(a.usage.io.all, 1000);
  EXPECT_EQ(compact(a.usage.cpu.mysql), "2.5\n");
  EXPECT_EQ(compact(a.usage.io.mysql), "{\"r\":1,\"w\":[true]}\n");
  EXPECT_EQ(compact(a.limit.cpu.mysql), "\"-\"\n");
  EXPECT_TRUE(a.limit.io.mysql.is_null());
  EXPECT_EQ(a.usage.iops, 1.5);
  EXPECT_EQ(a.limit.mem, 1073741824);
  EXPECT_TRUE(a.restricted);
  ASSERT_TRUE(a.restriction.has_value());
  EXPECT_EQ(a.restriction->reason, "Violated the cpu limit");
  // A negative restriction time is accepted, and the unknown "note" beside it is ignored.
  EXPECT_EQ(a.restriction->time, -5);
  ASSERT_EQ(a.domains.size(), 2u);
  EXPECT_EQ(a.domains[0].id, 7u);
  EXPECT_EQ(a.domains[0].name, "a.example");
  EXPECT_EQ(a.domains[0].docroot, "/home/alice/www");
  EXPECT_EQ(a.domains[0].usage.cpu.all, 1);
  EXPECT_EQ(a.domains[0].limit.pno, 60);
  // A null domain name means no name, and an absent docroot reads as empty.
  EXPECT_FALSE(a.domains[1].name.has_value());
  EXPECT_EQ(a.domains[1].docroot, "");

  const TopUser& root = doc->users[1];
  EXPECT_FALSE(root.restriction.has_value());
  // Integers of "any" members stay integers.
  EXPECT_EQ(compact(root.limit.cpu.mysql), "-3\n");
  // 18446744073709551615 is the largest unsigned 64-bit value, and it is kept exactly.
  EXPECT_EQ(compact(root.limit.io.mysql), "18446744073709551615\n");
}

TEST(SavedTop, DecodeErrors) {
  // Each case pairs a text with the one-line error it must give. Number errors point one past the
  // number: the id starts at column 19, so "-1" ends at 20 and is reported at 21, and "4294967296"
  // is reported at 29. A missing field or a duplicate is reported just past its object's closing
  // brace: {"id": 1} closes at column 20, giving 21.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {" \n ", "EOF while parsing a value at line 2 column 2"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[]", "invalid type: sequence, expected a map at line 1 column 3"},
      {"{\"timestamp\": \"now\"}", "invalid type: string \"now\", expected f64 at line 1 column 20"},
      {"{\"users\": {}}", "invalid type: map, expected a sequence at line 1 column 13"},
      {"{\"users\": [{\"id\": 1}]}", "missing field `usage` at line 1 column 21"},
      {"{\"timestamp\": 1, \"timestamp\": 2}", "duplicate field `timestamp` at line 1 column 32"},
      {doc_with_users(user("4294967296")),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 29"},
      {doc_with_users(user("-1")), "invalid value: integer `-1`, expected u32 at line 1 column 21"},
      {doc_with_users(user("5.5")), "invalid type: floating point `5.5`, expected u32 at line 1 column 22"},
      {doc_with_users(user("1", ", \"username\": null")),
       "invalid type: null, expected a string at line 1 column 214"},
      {doc_with_users(user("1", ", \"restricted\": 1")),
       "invalid type: integer `1`, expected a boolean at line 1 column 213"},
      {doc_with_users(user("1", ", \"restriction\": {\"reason\": \"r\"}")),
       "missing field `time` at line 1 column 228"},
      {doc_with_users(user("1", ", \"restriction\": {\"reason\": \"r\", \"time\": 1.0}")),
       "invalid type: floating point `1.0`, expected i64 at line 1 column 240"},
      {doc_with_users(user("1", ", \"domains\": [{\"id\": 1}]")), "missing field `usage` at line 1 column 219"},
      {doc_with_users(user("1", ", \"domains\": [{\"id\": 1, \"name\": 5}]")),
       "invalid type: integer `5`, expected a string at line 1 column 229"},
      {"{\"users\": [{\"id\": 1, \"usage\": {\"cpu\": {\"all\": 1}, \"io\": {\"all\": 2}, \"iops\": 3, \"ep\": 4, "
       "\"mem\": 5}}]}",
       "missing field `pno` at line 1 column 98"},
      // Of several figures missing, the first the record declares.
      {"{\"users\": [{\"id\": 1, \"usage\": {\"pno\": 6, \"ep\": 4, \"cpu\": {\"all\": 1}}}]}",
       "missing field `io` at line 1 column 69"},
      {doc_with_users(user("1", ", \"domains\": [{\"id\": 1, \"usage\": {\"pno\": 6, \"cpu\": {\"all\": 1}, "
                                "\"io\": {\"all\": 2}, \"iops\": 3}}]")),
       "missing field `ep` at line 1 column 287"},
      {"{\"users\": [{\"id\": 1, \"id\": 2}]}", "duplicate field `id` at line 1 column 29"},
      // The first problem in the order of decoding, not of the text: the text
      // as a whole, then the members of the top in turn.
      {"{\"users\": [{\"id\": 1}]} x", "trailing characters at line 1 column 24"},
      {"{\"users\": [{\"id\": 1}], \"timestamp\": \"x\"}", "invalid type: string \"x\", expected f64 at line 1 column 40"},
  };
  for (const auto& c : cases) {
    const auto doc = parse_saved_top(c.text);
    ASSERT_FALSE(doc.has_value()) << c.text;
    // The one-line form is compared exactly, so wording, line and column all count.
    EXPECT_EQ(doc.error().one_line(), c.error) << c.text;
  }
}

// Long lists of users are decoded from the reader's events while the text is
// read: every user comes out in the document's order, and a user refused
// anywhere (first, last, twice, or a later one before an earlier one in the
// list of problems) gives the first problem of the text.
TEST(SavedTop, LongListsDecodeInOrderAndReportTheFirstProblem) {
  // Each user sits on its own line, so user i is on line i + 1. A refused user gets "restricted":
  // 1, a type error, and every other user gets the username "u" followed by its index.
  const auto users = [](int count, const std::vector<int>& bad) {
    std::string list;
    for (int i = 0; i < count; ++i) {
      const bool refused = std::find(bad.begin(), bad.end(), i) != bad.end();
      list += (i > 0 ? ",\n" : "") + user(std::to_string(i), refused ? ", \"restricted\": 1" : ", \"username\": \"u" +
                                                                          std::to_string(i) + "\"");
    }
    return doc_with_users(list);
  };
  const auto good = parse_saved_top(users(1000, {}));
  ASSERT_TRUE(good.has_value()) << good.error().one_line();
  ASSERT_EQ(good->users.size(), 1000U);
  for (std::size_t i = 0; i < good->users.size(); ++i) {
    // Users come out in the text's order, each with an id equal to its index.
    EXPECT_EQ(good->users[i].id, i);
    EXPECT_EQ(good->users[i].username, "u" + std::to_string(i));
  }
  const struct {
    std::vector<int> bad;
    int line;  ///< of the first refused user
  } cases[] = {{{0}, 1}, {{31}, 32}, {{32, 33}, 33}, {{999}, 1000}, {{700, 40}, 41}};
  for (const auto& c : cases) {
    const auto doc = parse_saved_top(users(1000, c.bad));
    ASSERT_FALSE(doc.has_value()) << c.line;
    // Only the prefix up to the line number is checked, so the column is left open.
    EXPECT_TRUE(doc.error().one_line().starts_with("invalid type: integer `1`, expected a boolean at line " +
                                                   std::to_string(c.line) + " column "))
        << doc.error().one_line();
  }
}

// Edges of what the records take: escaped names, numbers at the ends of
// their kinds, "any" members of every kind, members given twice anywhere.
TEST(SavedTop, AcceptsAndRefuses) {
  // Accepted: escaped names, unknown members anywhere, a null restriction and a null domain name,
  // -0 and numbers that underflow in figures, integers at the edges of the 64-bit ranges, and
  // "any" figures holding integers beyond 64 bits, booleans, strings and nested values.
  const std::vector<std::string> accepted = {
      R"({"timestamp": 1733942400.5, "resellers": [{"id": 1, "x": {"b": 1.0, "a": "t"}}, 7, null, [], "r"],
          "version": {"any": [1, {"b": 2}]}, "other": null})",
      doc_with_users(user("4294967295", R"(, "username": "al\u0069ce", "domain": "d", "reseller": "", "restricted": true,
          "restriction": {"reason": "cpu", "time": -5, "note": 1}, "x": 1, "y": [2])") +
                     "," + user("0", R"(, "restriction": null)")),
      doc_with_users(user("1", domain(R"(, "name": "a.example", "docroot": "/home/a", "extra": {})"))),
      doc_with_users(user("1", domain(R"(, "name": null)"))),
      R"({"users": [{"id": 1, "usage": {"cpu": {"all": -0, "mysql": -0}, "io": {"all": 1E-400, "mysql": 18446744073709551616},
          "iops": 1E-400, "ep": 0.1, "mem": 12345678901234567890, "pno": -9223372036854775808, "u": 1},
          "limit": {"cpu": {"all": 1, "mysql": {"r": 1, "w": [true, false, null]}}, "io": {"all": 2, "mysql": "x"},
          "iops": 3, "ep": 4, "mem": 5, "pno": 6}}]})",
  };
  for (const std::string& text : accepted) {
    const auto doc = parse_saved_top(text);
    EXPECT_TRUE(doc.has_value()) << text << ": " << doc.error().one_line();
  }

  // Refused: trailing text, a top that is not an object, a null timestamp, a member given twice
  // (once through a name escape that reads as the same name), wrong container kinds, and an id
  // written as -0 or in exponent form. Also refused: a restriction time past the signed 64-bit
  // range, an overflowing number even in an unknown member, a lone surrogate escape and a byte
  // that is not UTF-8.
  const std::vector<std::string> refused = {
      "{},",
      "5",
      "{\"timestamp\": null}",
      "{\"timestam\\u0070\": 1, \"timestamp\": 2}",
      "{\"extra\": 1, \"extra\": 2}",
      "{\"resellers\": [{\"a\": 1, \"a\": 1}]}",
      "{\"resellers\": {}}",
      "{\"users\": [1]}",
      doc_with_users(user("1")) + "x",
      "{\"users\": [" + user("1") + "], \"users\": []}",
      doc_with_users(user("-0")),
      doc_with_users(user("1e0")),
      doc_with_users(user("1", ", \"restriction\": 5")),
      doc_with_users(user("1", ", \"restriction\": {\"reason\": \"r\", \"time\": 9223372036854775808}")),
      doc_with_users(user("1", domain(", \"docroot\": null"))),
      doc_with_users(user("1", ", \"usage\": {}")),
      doc_with_users(user("1", ", \"x\": {\"a\": 1, \"a\": 2}")),
      doc_with_users(user("1", ", \"x\": 1, \"x\": 2")),
      doc_with_users(user("1", ", \"x\": 1e999")),
      doc_with_users(user("1", ", \"x\": \"\\ud800\"")),
      doc_with_users(user("1", ", \"x\": \"\xff\"")),
      R"({"users": [{"id": 1, "usage": {"cpu": {"all": 1e400}, "io": {"all": 2}, "iops": 3, "ep": 4, "mem": 5, "pno": 6}}]})",
  };
  for (const std::string& text : refused) EXPECT_FALSE(parse_saved_top(text).has_value()) << text;
}

TEST(SavedTop, NestingLimit) {
  // depth - 1 brackets inside the top object make `depth` levels: 128 levels are accepted and 129
  // are refused.
  const auto nested = [](int depth) {
    return "{\"resellers\": " + std::string(static_cast<std::size_t>(depth - 1), '[') +
           std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
  };
  EXPECT_TRUE(parse_saved_top(nested(128)).has_value());
  EXPECT_FALSE(parse_saved_top(nested(129)).has_value());
}

TEST(SavedTop, ReadFromFile) {
  TempDir dir;
  write_file(dir / "good.json", doc_with_users(user("501", ", \"username\": \"alice\"")));
  // A file holding a valid document decodes like its text.
  const auto good = read_saved_top((dir / "good.json").string());
  ASSERT_TRUE(good.has_value());
  ASSERT_EQ(good->users.size(), 1u);
  EXPECT_EQ(good->users[0].username, "alice");

  write_file(dir / "bad.json", "{\"users\": [\n  {\"id\": 1}\n]}\n");
  const auto bad = read_saved_top((dir / "bad.json").string());
  ASSERT_FALSE(bad.has_value());
  // A file's error is the text's error under a "Failed to parse" line naming the path, followed by
  // a blank line and an indented "Caused by" section.
  EXPECT_EQ(bad.error().report(),
            "Error: Failed to parse " + (dir / "bad.json").string() +
                "\n\nCaused by:\n    missing field `usage` at line 2 column 12\n");

  write_file(dir / "empty.json", "");
  // An empty file is refused, unlike a missing file, which gives an empty document.
  EXPECT_FALSE(read_saved_top((dir / "empty.json").string()).has_value());

  // A file read in many pieces gives what its text gives, records or error.
  std::string users;
  for (int i = 0; i < 2000; ++i) users += (i > 0 ? ",\n" : "") + user(std::to_string(i), ", \"username\": \"u\"");
  for (const std::string& text : {doc_with_users(users), doc_with_users(users + ", {\"id\": 1}")}) {
    ASSERT_GT(text.size(), 300000u);
    write_file(dir / "large.json", text);
    const auto from_file = read_saved_top((dir / "large.json").string());
    const auto from_text = parse_saved_top(text);
    ASSERT_EQ(from_file.has_value(), from_text.has_value());
    if (from_file) {
      EXPECT_TRUE(*from_file == *from_text);
      EXPECT_EQ(from_file->users.size(), 2000u);
    } else {
      // The file's report wraps exactly the text's one-line error, so reading in pieces shifts no
      // line or column.
      EXPECT_EQ(from_file.error().report(), "Error: Failed to parse " + (dir / "large.json").string() +
                                                "\n\nCaused by:\n    " + from_text.error().one_line() + "\n");
      EXPECT_EQ(from_text.error().one_line(), "missing field `usage` at line 2000 column 217");
    }
  }
}

TEST(SavedTop, UnreadableFileIsAnEmptyDocumentOfNow) {
  TempDir dir;
  write_file(dir / "latin1.json", "{\"users\": [], \"x\": \"\xE9\"}");
  write_file(dir / "stray-byte.json", "{} \xE9");
  // A missing path, a directory, a string that is not UTF-8 and a non-UTF-8 byte after a complete
  // object each count as unreadable rather than malformed. Each gives an empty document whose
  // stamp must fall between the times taken before and after the read.
  for (const auto& path : {dir / "missing.json", dir.path(), dir / "latin1.json", dir / "stray-byte.json"}) {
    const double before = static_cast<double>(std::time(nullptr));
    const auto doc = read_saved_top(path.string());
    const double after = static_cast<double>(std::time(nullptr));
    ASSERT_TRUE(doc.has_value()) << path;
    EXPECT_GE(doc->timestamp, before);
    EXPECT_LE(doc->timestamp, after);
    EXPECT_TRUE(doc->users.empty());
    EXPECT_TRUE(doc->resellers.empty());
  }
}

// Only a document that can be read gives a time: a stopped daemon's
// exposition must not claim fresh data it does not have.
TEST(SavedTop, SavedTimeOnlyOfAReadableDocument) {
  // Unlike read_saved_top, a missing or non-UTF-8 file gives no time here. A readable document
  // gives its timestamp, or 0.0 when it has none, and a malformed or empty file gives nothing.
  TempDir dir;
  struct Case {
    std::string name;
    std::optional<std::string> text;  // nothing: no file
    std::optional<double> time;
  };
  const std::vector<Case> cases = {
      {"stamped", "{\"timestamp\": 1765670400.5, \"users\": []}", 1765670400.5},
      {"stamped, with a user", "{\"timestamp\": 1765670400, \"users\": [" + user("501") + "]}", 1765670400.0},
      {"no stamp", "{\"users\": []}", 0.0},
      {"missing", std::nullopt, std::nullopt},
      {"malformed", "{\"users\": [\n  {\"id\": 1}\n]}\n", std::nullopt},
      {"not UTF-8", "{\"users\": [], \"x\": \"\xE9\"}", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::filesystem::path path = dir / "saved.json";
    // Every case reuses one path, so the file is removed first; otherwise the "missing" case would
    // find the previous case's file.
    std::filesystem::remove(path);
    if (c.text) write_file(path, *c.text);
    // Comparing optionals checks both presence and value, and an integer stamp must come back as
    // the same value as a double.
    EXPECT_EQ(read_saved_time(path.string()), c.time) << c.name;
  }
}

}  // namespace
}  // namespace kvostats

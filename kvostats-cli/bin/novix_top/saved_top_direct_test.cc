/*
 * Checks that the fast decoder and the tree decoder agree on every text in a list, both on whether
 * the text is taken and on the records it gives. Each text is then fed again through
 * SavedTopDirectReader in pieces of one byte and of three bytes. The result must match decoding
 * the whole text at once, so names, strings, escapes and numbers must read the same however they
 * are cut.
 */
#include "kvostats-cli/bin/novix_top/saved_top_direct.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvostats {
namespace {

// The six figures a usage or limit record needs, in their shortest form: "cpu" and "io" carry only
// "all", so the optional figure inside them stays absent.
constexpr std::string_view FIGURES =
    R"("cpu": {"all": 1}, "io": {"all": 2}, "iops": 3, "ep": 4, "mem": 5, "pno": 6)";

// A user with only the required members, plus `extra` (", ..." or "").
std::string user(std::string_view id, std::string_view extra = "") {
  // The id is pasted in unquoted, as raw JSON, so cases can pass out-of-range or non-integer ids
  // such as "4294967296", "-1" or "5.5".
  return "{\"id\": " + std::string(id) + ", \"usage\": {" + std::string(FIGURES) + "}, \"limit\": {" +
         std::string(FIGURES) + "}" + std::string(extra) + "}";
}

std::string doc_with_users(const std::string& users) { return "{\"users\": [" + users + "]}"; }

// Starts with its own comma, so when passed as `extra` to user() it appends a "domains" member
// holding one domain with id 3 plus `extra`.
std::string domain(std::string_view extra) {
  return ", \"domains\": [{\"id\": 3, \"usage\": {" + std::string(FIGURES) + "}, \"limit\": {" + std::string(FIGURES) +
         "}" + std::string(extra) + "}]";
}

// The direct way accepts exactly what the tree accepts and gives the same records.
TEST(SavedTopDirect, AgreesWithTheTreeDecoder) {
  // Only agreement is asserted, so every text, whichever group it sits in, checks the two decoders
  // against each other rather than against a fixed answer.
  const std::vector<std::string> texts = {
      "{}",
      " {} \n",
      R"({"timestamp": 1733942400.5, "resellers": [{"id": 1, "x": {"b": 1.0, "a": "t"}}, 7, null, [], "r"],
          "version": {"any": [1, {"b": 2}]}, "other": null})",
      doc_with_users(user("501")),
      doc_with_users(user("4294967295", R"(, "username": "al\u0069ce", "domain": "d", "reseller": "", "restricted": true,
          "restriction": {"reason": "cpu", "time": -5, "note": 1}, "x": 1, "y": [2])") +
                     "," + user("0", R"(, "restriction": null)")),
      doc_with_users(user("1", domain(R"(, "name": "a.example", "docroot": "/home/a", "extra": {})"))),
      doc_with_users(user("1", domain(R"(, "name": null)"))),
      R"({"users": [{"id": 1, "usage": {"cpu": {"all": -0, "mysql": -0}, "io": {"all": 1e400, "mysql": 18446744073709551616},
          "iops": 1E-400, "ep": 0.1, "mem": 12345678901234567890, "pno": -9223372036854775808, "u": 1},
          "limit": {"cpu": {"all": 1, "mysql": {"r": 1, "w": [true, false, null]}}, "io": {"all": 2, "mysql": "x"},
          "iops": 3, "ep": 4, "mem": 5, "pno": 6}}]})",
      // Refused by both.
      "",
      " \n ",
      "{} x",
      "{},",
      "[]",
      "5",
      "{\"timestamp\": \"now\"}",
      "{\"timestamp\": null}",
      "{\"timestamp\": 1, \"timestamp\": 2}",
      "{\"timestam\\u0070\": 1, \"timestamp\": 2}",
      "{\"extra\": 1, \"extra\": 2}",
      "{\"resellers\": [{\"a\": 1, \"a\": 1}]}",
      "{\"resellers\": {}}",
      "{\"users\": {}}",
      "{\"users\": [1]}",
      "{\"users\": [{\"id\": 1}]}",
      doc_with_users(user("4294967296")),
      doc_with_users(user("-1")),
      doc_with_users(user("-0")),
      doc_with_users(user("5.5")),
      doc_with_users(user("1e0")),
      doc_with_users(user("1", ", \"username\": null")),
      doc_with_users(user("1", ", \"restricted\": 1")),
      doc_with_users(user("1", ", \"restriction\": 5")),
      doc_with_users(user("1", ", \"restriction\": {\"reason\": \"r\"}")),
      doc_with_users(user("1", ", \"restriction\": {\"reason\": \"r\", \"time\": 1.0}")),
      doc_with_users(user("1", ", \"restriction\": {\"reason\": \"r\", \"time\": 9223372036854775808}")),
      doc_with_users(user("1", ", \"domains\": [{\"id\": 1}]")),
      doc_with_users(user("1", domain(", \"name\": 5"))),
      doc_with_users(user("1", domain(", \"docroot\": null"))),
      doc_with_users(user("1", ", \"usage\": {}")),
      doc_with_users(user("1", ", \"x\": {\"a\": 1, \"a\": 2}")),
      doc_with_users(user("1", ", \"x\": 1, \"x\": 2")),
      doc_with_users(user("1", ", \"x\": 1e999")),
      doc_with_users(user("1", ", \"x\": \"\\ud800\"")),
      doc_with_users(user("1", ", \"x\": \"\xff\"")),
      "{\"users\": [{\"id\": 1, \"usage\": {\"cpu\": {\"all\": 1}, \"io\": {\"all\": 2}, \"iops\": 3, \"ep\": 4, "
      "\"mem\": 5}}]}",
      "{\"resellers\": " + std::string(127, '[') + std::string(127, ']') + "}",
      "{\"resellers\": " + std::string(128, '[') + std::string(128, ']') + "}",
  };
  for (const std::string& text : texts) {
    const auto direct = decode_saved_top_direct(text);
    const auto tree = parse_saved_top_via_tree(text);
    // ASSERT stops at the first disagreement and prints the text, since the records below can only
    // be compared when both sides gave some.
    ASSERT_EQ(direct.has_value(), tree.has_value()) << text;
    if (direct) {
      // Whole records are compared with their equality operator, so every field, every domain and
      // every "any" value must match.
      EXPECT_TRUE(*direct == *tree) << text;
    }
    // Names, strings and numbers cut anywhere read as in one piece.
    for (const std::size_t size : {1, 3}) {
      // A one-byte piece cuts every token at every position, and three bytes shifts the cuts
      // against token edges. A size hint of 0 must still decode correctly. The result of feed is
      // ignored here, so only finish decides whether a piece-wise read is accepted.
      SavedTopDirectReader reader(0);
      for (std::size_t at = 0; at < text.size(); at += size) reader.feed(std::string_view(text).substr(at, size));
      const auto pieces = reader.finish();
      ASSERT_EQ(pieces.has_value(), direct.has_value()) << size << ": " << text;
      if (pieces) {
        EXPECT_TRUE(*pieces == *direct) << size << ": " << text;
      }
    }
  }
}

}  // namespace
}  // namespace kvostats

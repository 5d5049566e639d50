/*
 * Checks that reading a saved document in two halves on two threads gives exactly what reading it
 * in one piece gives: the same records, the same order and the same refusals. This holds for every
 * choice of middle, with and without domains kept. The texts plant false boundaries inside
 * strings, among domains and in lists after the users' list, so wrongly guessed boundaries must
 * fall back to the one-piece result. A second test makes reads fail and expects no document from
 * either reader.
 */
#include "kvostats-cli/bin/novix_top/saved_top_halves.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace kvostats {
namespace {

constexpr std::string_view FIGURES =
    R"("cpu": {"all": 1, "mysql": 0.5}, "io": {"all": 2}, "iops": 3, "ep": 4, "mem": 5, "pno": 6)";

std::string user(int id, std::string_view extra = "") {
  return "{\"id\": " + std::to_string(id) + ", \"username\": \"u" + std::to_string(id) + "\", \"usage\": {" +
         std::string(FIGURES) + "}, \"limit\": {" + std::string(FIGURES) + "}" + std::string(extra) + "}";
}

std::string domains(int count) {
  std::string text = ", \"domains\": [";
  for (int i = 0; i < count; ++i) {
    // Each domain's name holds "}, {", which the boundary search takes for a break between users.
    // A second part started there must be refused or not joined, and the result must still match.
    text += std::string(i > 0 ? ", " : "") + "{\"id\": " + std::to_string(i) + ", \"name\": \"d}, {" +
            std::to_string(i) + "\", \"docroot\": \"/d\", \"usage\": {" + std::string(FIGURES) +
            "}, \"limit\": {" + std::string(FIGURES) + "}}";
  }
  return text + "]";
}

std::string users(int count, std::string_view separator = ",\n") {
  std::string text;
  // Ids start at 500, and users carry zero, one or two domains in turn, so boundaries fall both
  // between users and between domains.
  for (int i = 0; i < count; ++i) text += (i > 0 ? std::string(separator) : "") + user(500 + i, domains(i % 3));
  return text;
}

// Reads the text a few bytes at a time, as a slow file would give it.
ReadAt reading(const std::string& text) {
  // Captures `text` by reference, so the text must outlive the returned reader. It hands back at
  // most 7 bytes per call, forcing many reads and cuts inside tokens, and it returns 0 once the
  // offset reaches the end.
  return [&text](std::size_t offset, std::span<char> into) -> std::optional<std::size_t> {
    if (offset >= text.size()) return 0;
    const std::size_t n = std::min({into.size(), text.size() - offset, std::size_t{7}});
    std::memcpy(into.data(), text.data() + offset, n);
    return n;
  };
}

// Whatever the middle, reading in halves gives what reading in one piece
// gives: the same records in the same order, and the same refusals.
TEST(SavedTopHalves, AnyMiddleGivesWhatOnePieceGives) {
  // In the sixth text, a boundary inside "y" gives a second part that decodes as a users' list.
  // The first part then closes "y", not the users' list, so the join is dropped and the whole text
  // is read again.
  const std::vector<std::string> texts = {
      "{\"timestamp\": 5.5, \"resellers\": [{\"id\": 1}, {\"id\": 2}], \"users\": [" + users(6) + "]}",
      "{\"users\": [" + users(5, " ,\t") + "], \"timestamp\": 7, \"resellers\": [{\"a\": {}}, {\"b\": [{}, {}]}]}",
      "{\"x\": 1, \"users\": [" + users(4) + "], \"y\": [{\"a\": 1}, {\"b\": 2}, {\"c\": 3}]}",
      "{\"users\": [" + user(1, R"(, "note": "}, {\"id\": 9}, {")") + ", " + user(2) + "]}",
      "{\"users\": [" + users(3) + "], \"z\": {\"users\": [" + users(2) + "]}}",
      // A list after the users' whose last element reads as a user.
      "{\"users\": [" + users(3) + "], \"y\": [{\"a\": 1}, " + user(9) + "]}",
      "{\"users\": [" + users(2) + "]}  \n",
      "{\"users\": []}",
      // Refused: a top-level member in both halves, a malformed user late,
      // trailing text, the users given twice.
      "{\"timestamp\": 1, \"users\": [" + users(4) + "], \"timestamp\": 2}",
      "{\"x\": 1, \"users\": [" + users(4) + "], \"x\": 2}",
      "{\"users\": [" + users(4) + ", {\"id\": 1}]}",
      "{\"users\": [" + users(4) + "]} x",
      "{\"users\": [" + users(2) + "], \"users\": [" + users(2) + "]}",
      "{\"users\": [" + users(3) + "]",
  };
  for (const std::string& text : texts) {
    const auto whole = parse_saved_top_via_tree(text);
    for (const bool keep_domains : {true, false}) {
      // Without domains kept, the readers still check the domains but drop them, so the expected
      // records are the tree's with every user's domains cleared.
      std::optional<SavedTopData> expected;
      if (whole) {
        expected = *whole;
        if (!keep_domains) {
          for (TopUser& u : expected->users) u.domains.clear();
        }
      }
      const auto in_one = read_saved_top_in_one(reading(text), text.size(), keep_domains);
      ASSERT_EQ(in_one.has_value(), expected.has_value()) << text;
      if (in_one) {
        EXPECT_TRUE(*in_one == *expected) << text;
      }
      // Every middle between two '}' looks for the same boundaries.
      for (std::size_t middle = 0; middle <= text.size(); middle = text.find('}', middle + 1)) {
        // Middles start at 0 and then sit at each '}' offset, so the window begins at that brace.
        // The loop ends when find returns npos, which is larger than the size.
        const auto halves = read_saved_top_in_halves(reading(text), text.size(), middle, keep_domains);
        ASSERT_EQ(halves.has_value(), expected.has_value()) << middle << ": " << text;
        if (halves) {
          EXPECT_TRUE(*halves == *expected) << middle << ": " << text;
        }
      }
    }
  }
}

TEST(SavedTopHalves, FailedReadGivesNothing) {
  const std::string text = "{\"users\": [" + users(8) + "]}";
  for (const std::size_t failing_from : {std::size_t{0}, std::size_t{40}, text.size() / 2 + 30, text.size() - 3}) {
    const ReadAt read_at = [&](std::size_t offset, std::span<char> into) -> std::optional<std::size_t> {
      // Failure is decided by the end of the requested span, not by the up to 7 bytes actually
      // given, so every read whose span reaches `failing_from` fails.
      if (offset + into.size() > failing_from) return std::nullopt;
      return reading(text)(offset, into);
    };
    EXPECT_FALSE(read_saved_top_in_halves(read_at, text.size(), text.size() / 2, true)) << failing_from;
    EXPECT_FALSE(read_saved_top_in_one(read_at, text.size(), true)) << failing_from;
  }
}

}  // namespace
}  // namespace kvostats

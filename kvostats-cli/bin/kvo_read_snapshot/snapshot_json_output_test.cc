/*
 * Checks the document byte for byte when it is empty and when it has nested members. Also checks
 * that --compact cuts only snap_sql query texts, and only on character boundaries, and that a
 * sink's write error reaches the caller.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_json_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/output_test_support.h"

namespace kvostats {
namespace {

using testing::captured_output;
using testing::snapshot_document;
using testing::snapshot_list;

std::string render(SnapshotList list, bool compact) {
  return captured_output(
      [&](OutputSink& sink) { return write_snapshot_json(std::move(list), compact, sink); });
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(SnapshotJsonOutputTest, EmptyListAndSortedMembers) {
  EXPECT_EQ(render({}, false),
            "{\n"
            "  \"data\": {\n"
            "    \"snapshots\": []\n"
            "  },\n"
            "  \"success\": 1\n"
            "}\n");
  // Members come out sorted at every level, the two-byte character as raw UTF-8 while the newline
  // stays escaped, and the snapshot 7 as is.
  EXPECT_EQ(render(snapshot_list({R"({"uid": 1, "b": {"z": [], "a": {}}, "a": "\u00e9\n"})", "7"}),
                   true),
            "{\n"
            "  \"data\": {\n"
            "    \"snapshots\": [\n"
            "      {\n"
            "        \"a\": \"\xc3\xa9\\n\",\n"
            "        \"b\": {\n"
            "          \"a\": {},\n"
            "          \"z\": []\n"
            "        },\n"
            "        \"uid\": 1\n"
            "      },\n"
            "      7\n"
            "    ]\n"
            "  },\n"
            "  \"success\": 1\n"
            "}\n");
}

TEST(SnapshotJsonOutputTest, CompactCutsLongQueriesOnCharacters) {
  const std::string mixed = repeat("a\xc3\xa9\xf0\x9f\x98\x80", 100);  // 300 characters
  const std::string long_text = repeat("q", 201);
  struct Case {
    std::string sql;       // the `snap_sql` member as written in the file
    std::string compacted;  // the same after --compact
  };
  // Cut: 201 characters become 200 plus dots. Kept: exactly 200 characters; in the fourth case a
  // query at index 1, a number at index 2, a bare string and an object; in the fifth an object in
  // place of the array. The mixed text repeats 1-, 2- and 4-byte characters, so 200 code points
  // are 66 pieces plus two characters.
  const std::vector<Case> cases = {
      {R"([[1, 2, ")" + repeat("x", 201) + R"("]])", R"([[1, 2, ")" + repeat("x", 200) + R"(..."]])"},
      {R"([[1, 2, ")" + repeat("x", 200) + R"("]])", R"([[1, 2, ")" + repeat("x", 200) + R"("]])"},
      {R"([[1, 2, ")" + mixed + R"(", "extra"]])",
       R"([[1, 2, ")" + repeat("a\xc3\xa9\xf0\x9f\x98\x80", 66) + "a\xc3\xa9" + R"(...", "extra"]])"},
      {R"([[1, ")" + long_text + R"("], [1, 2, 3], ")" + long_text + R"(", {"q": ")" + long_text +
           R"("}])",
       R"([[1, ")" + long_text + R"("], [1, 2, 3], ")" + long_text + R"(", {"q": ")" + long_text +
           R"("}])"},
      {R"({"x": [1, 2, ")" + long_text + R"("]})", R"({"x": [1, 2, ")" + long_text + R"("]})"},
  };
  for (const auto& c : cases) {
    // The long snap_proc CMD and the second snapshot, an array holding the same text, must pass
    // --compact unchanged.
    const std::string doc = R"({"uid": 3, "snap_proc": {"CMD": ")" + long_text + R"("}, "snap_sql": )";
    SnapshotList list = snapshot_list({doc + c.sql + "}", "[1, 2, \"" + long_text + "\"]"});
    const auto plain = testing::snapshot_document(render(list, false));
    const auto compact = testing::snapshot_document(render(list, true));
    const auto expected = snapshot_list({doc + c.compacted + "}", "[1, 2, \"" + long_text + "\"]"});
    // Without --compact each snapshot comes back equal to the parsed input.
    EXPECT_EQ(plain.find("data")->find("snapshots")->items()[0], list[0]) << c.sql;
    EXPECT_EQ(compact.find("data")->find("snapshots")->items()[0], expected[0]) << c.sql;
    EXPECT_EQ(compact.find("data")->find("snapshots")->items()[1], expected[1]);
  }
}

TEST(SnapshotJsonOutputTest, CutTextIsTwoHundredCharactersAndDots) {
  // Each repeated piece is one three-byte character, so counting bytes instead of characters would
  // cut too early.
  auto doc = snapshot_document(R"({"snap_sql": [[0, 0, ")" + repeat("\xe2\x80\x94", 250) + R"("]]})");
  compact_sql_queries(doc);
  const auto text = doc.find("snap_sql")->items()[0].items()[2].as_string();
  EXPECT_EQ(text, repeat("\xe2\x80\x94", 200) + "...");
}

TEST(SnapshotJsonOutputTest, WriteErrorIsReturned) {
  // /dev/full fails writes with ENOSPC. A member longer than BUFFER_SIZE cannot stay in the sink's
  // buffer, so a write reaches the device and its OS error comes back in the message.
  auto sink = open_output_sink(std::string("/dev/full"));
  ASSERT_TRUE(sink);
  const auto written = write_snapshot_json(
      snapshot_list({R"({"a": ")" + repeat("a", OutputSink::BUFFER_SIZE) + R"("})"}), false, *sink);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "No space left on device (os error 28)");
}

}  // namespace
}  // namespace kvostats

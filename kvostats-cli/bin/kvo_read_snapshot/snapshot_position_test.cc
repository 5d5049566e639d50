/*
 * Tests SnapshotPosition from the outside: which files an edge and the printed set leave wanted,
 * how advance moves the edge and drops what falls below it, the exact JSON text to_text writes and
 * from_text reads back, the optional seen_ns, and the message from_text gives for each malformed
 * text.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_position.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvostats {
namespace {

TEST(SnapshotPosition, RemembersWhatWasPrintedAtOrAboveItsEdge) {
  SnapshotPosition position(100);
  // 99 lies below the edge of 100, so it is unwanted without being recorded; 100 sits on the edge
  // and is still wanted.
  EXPECT_FALSE(position.wanted("1000", "99.snapshot", 99));
  EXPECT_TRUE(position.wanted("1000", "100.snapshot", 100));
  position.record("1000", "100.snapshot", 100);
  position.record("1000", "700.snapshot", 700);
  position.record("1000", "50.snapshot", 50);  // below the edge: nothing to note
  EXPECT_FALSE(position.wanted("1000", "100.snapshot", 100));
  // A printed file is matched on the exact account text: "1001" and "+1000" are other accounts
  // than "1000".
  EXPECT_TRUE(position.wanted("1001", "100.snapshot", 100));
  EXPECT_TRUE(position.wanted("+1000", "100.snapshot", 100));
  EXPECT_EQ(position.printed_count(), 2u);

  // Advancing to 200 drops the record at 100 and keeps the one at 700, so one stays.
  position.advance(200);
  EXPECT_EQ(position.since(), 200);
  EXPECT_EQ(position.printed_count(), 1u);
  EXPECT_FALSE(position.wanted("1000", "700.snapshot", 700));
  position.advance(150);  // never backwards
  EXPECT_EQ(position.since(), 200);
}

TEST(SnapshotPosition, TextRoundTrip) {
  SnapshotPosition position(-5);
  position.record("1000", "10.snapshot", 10);
  position.record("001001", "+7.snapshot", 7);
  const std::string text = position.to_text();
  // No seen_ns appears because none was set, and the text ends in a newline.
  EXPECT_EQ(text, R"({"printed":[["001001","+7.snapshot"],["1000","10.snapshot"]],"since":-5,"version":1})" "\n");
  const auto back = SnapshotPosition::from_text(text);
  ASSERT_TRUE(back.has_value()) << back.error().report();
  EXPECT_EQ(back->since(), -5);
  EXPECT_FALSE(back->wanted("001001", "+7.snapshot", 7));
  EXPECT_FALSE(back->wanted("1000", "10.snapshot", 10));
  // 11 is above the edge of -5 and was never recorded, so it is still wanted after the round trip.
  EXPECT_TRUE(back->wanted("1000", "11.snapshot", 11));
}

TEST(SnapshotPosition, WhenTheStoreWasLastSeenIsKeptWhenKnown) {
  SnapshotPosition position(100);
  position.set_seen_until(3700000000000);
  const std::string text = position.to_text();
  EXPECT_EQ(text, R"({"printed":[],"seen_ns":3700000000000,"since":100,"version":1})" "\n");
  const auto back = SnapshotPosition::from_text(text);
  ASSERT_TRUE(back.has_value()) << back.error().report();
  // The optional result is compared directly against the nanosecond count that was set.
  EXPECT_EQ(back->seen_until(), 3700000000000);
  // Saved before it was kept: not known.
  EXPECT_EQ(SnapshotPosition::from_text(R"({"printed":[],"since":100,"version":1})")->seen_until(), std::nullopt);
}

TEST(SnapshotPosition, TextsThatAreNoPosition) {
  // Each pair is a text and the exact message from_text must give: an unclosed object, a quoted
  // version, a since beyond int64, a name with no numeric time, and an account with path
  // characters are all refused.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "not a saved position"},
      {"{\"since\":1,\"printed\":[],\"version\":1", "not a saved position"},
      {"[]", "no version"},
      {R"({"since":1,"printed":[]})", "no version"},
      {R"({"since":1,"printed":[],"version":"1"})", "no version"},
      {R"({"since":1,"printed":[],"version":2})", "unknown version (this program reads version 1)"},
      {R"({"since":1,"printed":[],"version":-1})", "unknown version (this program reads version 1)"},
      {R"({"printed":[],"version":1})", "no valid \"since\""},
      {R"({"since":1.5,"printed":[],"version":1})", "no valid \"since\""},
      {R"({"since":9223372036854775808,"printed":[],"version":1})", "no valid \"since\""},
      {R"({"since":1,"version":1})", "no valid \"printed\""},
      {R"({"since":1,"printed":[["1000"]],"version":1})", "no valid \"printed\""},
      {R"({"since":1,"printed":[["1000","x.snapshot"]],"version":1})", "no valid \"printed\""},
      {R"({"since":1,"printed":[["../etc","5.snapshot"]],"version":1})", "no valid \"printed\""},
      {R"({"since":1,"printed":[[1000,"5.snapshot"]],"version":1})", "no valid \"printed\""},
      {R"({"since":1,"printed":[],"seen_ns":-1,"version":1})", "no valid \"seen_ns\""},
      {R"({"since":1,"printed":[],"seen_ns":"5","version":1})", "no valid \"seen_ns\""},
      {R"({"since":1,"printed":[],"seen_ns":1.5,"version":1})", "no valid \"seen_ns\""},
  };
  for (const auto& [text, message] : cases) {
    const auto position = SnapshotPosition::from_text(text);
    // ASSERT stops at the first text that parses, and the streamed text names that case.
    ASSERT_FALSE(position.has_value()) << text;
    EXPECT_EQ(position.error().message, message) << text;
  }
}

}  // namespace
}  // namespace kvostats

/*
 * Checks PieceWriter against a recording sink. Appended text is held until it reaches the size
 * given after the sink, then delivered as one piece. pass() delivers its own bytes after whatever
 * was held, and finish() delivers the rest. A failing sink makes that call, and every call after
 * it, fail with the sink's error.
 */
#include "kvostats-core/base/piece_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvostats {
namespace {

TEST(PieceWriter, DeliversFullPiecesThenTheRest) {
  std::vector<std::string> pieces;
  PieceWriter out([&](std::string_view piece) -> Result<void> {
    pieces.emplace_back(piece);
    return {};
  }, 4);
  EXPECT_TRUE(out.append("ab"));
  EXPECT_TRUE(pieces.empty());
  // With a limit of 4, "ab" waits. Adding "cdef" makes 6 bytes, which are delivered whole as
  // "abcdef" rather than cut at 4.
  EXPECT_TRUE(out.append("cdef"));
  EXPECT_TRUE(out.append("g"));
  EXPECT_TRUE(out.finish());
  EXPECT_EQ(pieces, (std::vector<std::string>{"abcdef", "g"}));
}

// A passed text follows what the buffer held, as a piece of its own, and the
// very bytes given are delivered (no copy).
TEST(PieceWriter, PassedTextFollowsTheBufferUncopied) {
  std::vector<std::string> pieces;
  const std::string large = "a large text";
  bool same_bytes = false;
  PieceWriter out([&](std::string_view piece) -> Result<void> {
    if (piece.data() == large.data()) same_bytes = true;
    pieces.emplace_back(piece);
    return {};
  }, 64);
  EXPECT_TRUE(out.append("[\n"));
  EXPECT_TRUE(out.pass(large));
  EXPECT_TRUE(out.pass(large));
  EXPECT_TRUE(out.append("]\n"));
  EXPECT_TRUE(out.finish());
  EXPECT_EQ(pieces, (std::vector<std::string>{"[\n", large, large, "]\n"}));
  EXPECT_TRUE(same_bytes);
}

TEST(PieceWriter, FirstFailureStopsEveryLaterDelivery) {
  int deliveries = 0;
  PieceWriter out([&](std::string_view) -> Result<void> {
    ++deliveries;
    return std::unexpected(Error("No space left on device (os error 28)"));
  }, 2);
  EXPECT_TRUE(out.append("a"));
  // The held "a" plus "bc" reaches the limit of 2, so the only delivery happens here and fails. No
  // call after it may reach the sink again.
  EXPECT_FALSE(out.append("bc"));
  EXPECT_FALSE(out.append("def"));
  EXPECT_FALSE(out.pass("ghi"));
  const auto finished = out.finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().message, "No space left on device (os error 28)");
  EXPECT_EQ(deliveries, 1);
}

}  // namespace
}  // namespace kvostats

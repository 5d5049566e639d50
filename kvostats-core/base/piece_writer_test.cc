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
  EXPECT_TRUE(out.append("cdef"));
  EXPECT_TRUE(out.append("g"));
  EXPECT_TRUE(out.finish());
  EXPECT_EQ(pieces, (std::vector<std::string>{"abcdef", "g"}));
}

TEST(PieceWriter, FirstFailureStopsEveryLaterDelivery) {
  int deliveries = 0;
  PieceWriter out([&](std::string_view) -> Result<void> {
    ++deliveries;
    return std::unexpected(Error("No space left on device (os error 28)"));
  }, 2);
  EXPECT_TRUE(out.append("a"));
  EXPECT_FALSE(out.append("bc"));
  EXPECT_FALSE(out.append("def"));
  const auto finished = out.finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().message, "No space left on device (os error 28)");
  EXPECT_EQ(deliveries, 1);
}

}  // namespace
}  // namespace kvostats

/*
 * Matches the whole status document against regular expressions. This checks member order,
 * two-space indentation, the final line feed, the escaping of quotes inside the result, and that
 * the timestamp is a whole number of seconds written with ".0".
 */
#include "kvostats-cli/bin/novix_top/status_document.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>

namespace kvostats {
namespace {

TEST(StatusDocument, Layout) {
  const std::time_t before = std::time(nullptr);
  const std::string doc = status_document("KVO Stats is stopped", false);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(doc, m, std::regex("\\{\n  \"result\": \"KVO Stats is stopped\",\n"
                                                  "  \"timestamp\": ([0-9]+)\\.0\n\\}\n")))
      << doc;
  // The clock is read before the document is made, so its timestamp can only be equal or later.
  EXPECT_GE(std::stoll(m[1]), before);

  const std::string refused = status_document("Permission denied. \"x\"", true);
  EXPECT_TRUE(std::regex_match(refused, std::regex("\\{\n  \"context\": \\{\\},\n  \"result\": "
                                                   "\"Permission denied. \\\\\"x\\\\\"\",\n"
                                                   "  \"timestamp\": [0-9]+\\.0\n\\}\n")))
      << refused;
}

}  // namespace
}  // namespace kvostats

#include "kvostats-cli/common/usage_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvostats {
namespace {

TEST(NearestNames, SmallestDistanceThenPrefix) {
  const std::vector<std::string> names = {"help", "from", "to", "period", "id", "domain", "domains", "json", "for-reseller"};
  struct Case {
    std::string typed;
    std::vector<std::string> nearest;
  };
  const std::vector<Case> cases = {
      {"perod", {"period"}},            // a letter left out
      {"jsno", {"json"}},               // two letters swapped
      {"domian", {"domain"}},           // "domains" is one further
      {"domainz", {"domain", "domains"}},
      {"for-r", {"for-reseller"}},      // too far, but the beginning of one
      {"dom", {"domain", "domains"}},
      {"i", {"id"}},
      {"tx", {"to"}},
      {"xy", {}},                       // two changes are too many for a short text
      {"zzzzzz", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(nearest_names(c.typed, names), c.nearest) << c.typed;
}

}  // namespace
}  // namespace kvostats

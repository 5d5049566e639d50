#include "kvostats-core/base/json_value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvostats::json {
namespace {

// An object kept with repeated names, whose members `names` hold in turn the
// values 0, 1, 2, ...
Value numbered(const std::vector<std::string>& names) {
  std::vector<Member> members;
  for (std::size_t i = 0; i < names.size(); ++i) members.emplace_back(names[i], Value::uinteger(i));
  return Value::object_keeping_repeats(members);
}

// Small objects are looked through one by one, large ones searched by halves:
// both give the last member of a name, and nothing for a name not there.
TEST(JsonValue, FindGivesTheLastMemberOfItsName) {
  for (const std::size_t extra : {std::size_t{0}, std::size_t{30}}) {
    std::vector<std::string> names = {"io", "iops", "", "a", "io", "b\xc3\xa9", "ab"};
    for (std::size_t i = 0; i < extra; ++i) names.push_back("x" + std::to_string(i));
    const Value o = numbered(names);
    const struct {
      std::string name;
      int expected;  ///< the member's value; -1 when there is none
    } cases[] = {{"io", 4}, {"iops", 1}, {"", 2}, {"a", 3}, {"b\xc3\xa9", 5}, {"ab", 6},
                 {"i", -1}, {"iop", -1}, {"b", -1}, {"abc", -1}, {"c", -1}};
    for (const auto& c : cases) {
      const Value* v = o.find(c.name);
      if (c.expected < 0) {
        EXPECT_EQ(v, nullptr) << c.name << " of " << names.size();
      } else {
        ASSERT_NE(v, nullptr) << c.name << " of " << names.size();
        EXPECT_EQ(v->as_uint(), static_cast<std::uint64_t>(c.expected)) << c.name << " of " << names.size();
      }
    }
    EXPECT_EQ(Value::uinteger(1).find("io"), nullptr);
  }
}

}  // namespace
}  // namespace kvostats::json

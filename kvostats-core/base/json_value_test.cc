#include "kvostats-core/base/json_value.h"

#include <gtest/gtest.h>

#include "kvostats-core/base/block_arena.h"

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

// A record with strings too long to stand inline, nested objects and an
// array, built with its blocks owned, or lent from `arena` when given.
Value record(BlockArena* arena) {
  const auto text = [arena](std::string_view s) { return arena ? Value::string(s, *arena) : Value::string(s); };
  // Members are moved in: an initializer list would copy them, and a copy
  // owns its blocks, which a lent object would never free.
  const auto object = [arena](auto... members) {
    std::vector<Member> ms;
    (ms.push_back(std::move(members)), ...);
    return arena ? Value::object(ms, nullptr, *arena) : Value::object(std::move(ms));
  };
  std::vector<Value> domains;
  for (int i = 0; i < 3; ++i) {
    domains.push_back(object(Member(text("name"), text("d" + std::to_string(i) + ".user1000.example.com")),
                             Member(text("usage"), object(Member(text("cpu"), Value::number(1.5 * i))))));
  }
  return object(Member(text("username"), text("an account name longer than a value")),
                Member(text("domains"), arena ? Value::array(domains, *arena) : Value::array(std::move(domains))),
                Member(text("id"), Value::uinteger(1000)));
}

// A lent tree reads as the same tree owned; a copy of it owns its blocks and
// stays whole after the arena is reset and its memory cut again (under
// AddressSanitizer a read of the reset blocks is reported, as is a leak).
TEST(JsonValue, LentTreeReadsAsOwnedAndItsCopyOutlivesTheArena) {
  BlockArena arena;
  const Value owned = record(nullptr);
  Value copy;
  {
    Value lent = record(&arena);
    EXPECT_EQ(lent, owned);
    copy = lent;
    Value assigned;
    assigned = lent;
    // An owned value put into a lent tree is freed with it (a leak checker
    // sees it otherwise); changing a lent object gives it an owned block and
    // frees nothing of the arena's.
    *lent.find("domains")->items()[0].find("name") = Value::string("an owned name long enough for the heap");
    lent.set("extra", Value::string("a value long enough for the heap"));
    EXPECT_TRUE(lent.erase("username"));
    EXPECT_EQ(lent.find("extra")->as_string(), "a value long enough for the heap");
    EXPECT_EQ(assigned, owned);
  }
  arena.reset();
  for (int i = 0; i < 100; ++i) std::memset(arena.allocate(48), 0xAB, 48);
  EXPECT_EQ(copy, owned);
  EXPECT_EQ(copy.find("domains")->items()[2].find("name")->as_string(), "d2.user1000.example.com");
}

}  // namespace
}  // namespace kvostats::json

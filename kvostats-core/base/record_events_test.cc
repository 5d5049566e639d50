#include "kvostats-core/base/record_events.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>
#include <vector>

#include "kvostats-core/testing/record_examples.h"

namespace kvostats::json {
namespace {

using examples::Items;
using examples::ItemsByName;
using examples::by_events;
using examples::by_tree;

// Checks that both engines accept each of `accepted`, decoding the same, and
// refuse each of `refused`.
template <typename Root>
void expect_engines_agree(const std::vector<std::string_view>& accepted, const std::vector<std::string_view>& refused,
                          Duplicates names) {
  for (const bool accepts : {true, false}) {
    for (const std::string_view entries : accepts ? accepted : refused) {
      const auto tree = by_tree<Root>(entries, names);
      ASSERT_EQ(tree.has_value(), accepts) << entries << (tree ? "" : ": " + tree.error().one_line());
      for (const std::size_t piece : {std::size_t{4096}, std::size_t{1}}) {
        const auto events = by_events<Root>(entries, piece, names);
        ASSERT_EQ(events.has_value(), accepts) << entries << " in pieces of " << piece;
        if (accepts) {
          EXPECT_EQ(*events, *tree) << entries;
        }
      }
    }
  }
}

TEST(RecordEvents, EventsAcceptExactlyWhatTheTreeAcceptsAndDecodeTheSame) {
  const std::vector<std::string_view> accepted = {
      R"({"id": 7, "name": "a name longer than inline", "note": null, "time": -5, "flag": true,)"
      R"( "inner": {"all": 1.5, "any": [1, {"a": "b"}]}, "maybe": {"all": 2, "any": null}, "list": [{"all": 3}],)"
      R"( "anys": [null, "a text longer than inline", {"k": [1]}], "extra": {"x": [1, 2]}})",
      R"({"id": 1, "inner": {"all": 0}}, {"inner": {"all": -0}, "id": 4294967295, "note": "n\u00e9", "maybe": null})",
      // An undeclared name of one record may stand in another, or be
      // declared elsewhere.
      R"({"x": 1, "all": [], "id": 3, "inner": {"all": 1e3, "x": {"id": 2}}, "list": [], "anys": []})",
      R"({"id": 0, "time": 9223372036854775807, "inner": {"all": 18446744073709551615, "any": "s"}})",
      R"({"id": 1, "inner": {"all": 0}, "named": {"b": {"all": 2}, "a": {"all": 1, "any": {}}}})",
      "",
  };
  const std::vector<std::string_view> refused = {
      R"({"inner": {"all": 0}})",                          // missing id
      R"({"id": 1})",                                      // missing inner
      R"({"id": 1, "inner": {}})",                         // missing all
      R"({"id": -1, "inner": {"all": 0}})",                // not u32
      R"({"id": 4294967296, "inner": {"all": 0}})",        //
      R"({"id": 1.0, "inner": {"all": 0}})",               //
      R"({"id": 1, "name": null, "inner": {"all": 0}})",   // not a string
      R"({"id": 1, "note": 5, "inner": {"all": 0}})",      //
      R"({"id": 1, "time": 1.5, "inner": {"all": 0}})",    // not i64
      R"({"id": 1, "time": 9223372036854775808, "inner": {"all": 0}})",
      R"({"id": 1, "flag": 1, "inner": {"all": 0}})",      // not a boolean
      R"({"id": 1, "inner": null})",                       // not a record
      R"({"id": 1, "inner": []})",                         //
      R"({"id": 1, "inner": {"all": "1"}})",               // not a number
      R"({"id": 1, "inner": {"all": 0}, "maybe": "x"})",   //
      R"({"id": 1, "inner": {"all": 0}, "list": {}})",     // not a list
      R"({"id": 1, "inner": {"all": 0}, "list": [1]})",    //
      R"({"id": 1, "inner": {"all": 0}, "anys": 1})",      //
      R"({"id": 1, "id": 1, "inner": {"all": 0}})",        // a name given twice
      R"({"id": 1, "x": 1, "x": 2, "inner": {"all": 0}})",  //
      R"({"id": 1, "x": {"k": 1, "k": 2}, "inner": {"all": 0}})",
      R"({"id": 1, "inner": {"all": 0, "any": {"a": 1, "a": 2}}})",
      R"({"id": 1, "inner": {"all": 0}, "anys": [{"a": 1, "a": 2}]})",
      R"(5)", R"([])", R"("s")", R"(null)",                // not a record
      R"({"id": 1, "inner": {"all": 0}}, 2)",              // the second one
      R"({"id": 1, "inner": {"all": 0}, "named": []})",    // not named entries
      R"({"id": 1, "inner": {"all": 0}, "named": {"a": 1}})",
      R"({"id": 1, "inner": {"all": 0}, "named": {"a": {"all": 1}, "a": {"all": 1}}})",
  };
  expect_engines_agree<Items>(accepted, refused, Duplicates::Error);
}

// Named entries: a name given twice is refused, unless the document keeps
// repeated names, where the later entry wins and each is checked; undeclared
// members may then repeat too, and only a record's own members may not.
TEST(RecordEvents, NamedEntriesFollowTheRuleForNamesGivenTwice) {
  const std::string_view one = R"("a": {"id": 1, "inner": {"all": 1}}, "b": {"id": 2, "inner": {"all": 2}})";
  const std::string_view twice = R"("a": {"id": 1, "inner": {"all": 1}}, "a": {"id": 2, "inner": {"all": 2}})";
  const std::string_view bad_first = R"("a": {"id": -1, "inner": {"all": 1}}, "a": {"id": 2, "inner": {"all": 2}})";
  const std::string_view extra_twice = R"("a": {"id": 1, "x": 1, "x": [2], "inner": {"all": 1, "y": 1, "y": 2}})";
  const std::string_view own_twice = R"("a": {"id": 1, "id": 1, "inner": {"all": 1}})";
  const std::string_view not_record = R"("a": {"id": 1, "inner": {"all": 1}}, "b": 5)";
  expect_engines_agree<ItemsByName>({one, ""}, {twice, bad_first, extra_twice, own_twice, not_record},
                                    Duplicates::Error);
  expect_engines_agree<ItemsByName>({one, twice, extra_twice, ""}, {bad_first, own_twice, not_record},
                                    Duplicates::KeepAll);
  const auto later = by_events<ItemsByName>(twice, 4096, Duplicates::KeepAll);
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->at("a").id, 2U);
}

}  // namespace
}  // namespace kvostats::json

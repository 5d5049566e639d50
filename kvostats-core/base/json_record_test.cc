#include "kvostats-core/base/json_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvostats-core/base/json_reader.h"

namespace kvostats::json {
namespace {

struct Inner {
  double all = 0;
  Value any;

  friend bool operator==(const Inner&, const Inner&) = default;
};

struct Item {
  std::uint32_t id = 0;
  std::string name;
  std::optional<std::string> note;
  std::int64_t time = 0;
  bool flag = false;
  Inner inner;
  std::optional<Inner> maybe;
  std::vector<Inner> list;
  std::vector<Value> anys;

  friend bool operator==(const Item&, const Item&) = default;
};

struct Schema {
  template <typename Visit>
  static bool members(Item& r, Visit&& m) {
    return m(Need::Required, "id", r.id) && m(Need::Optional, "name", r.name) && m(Need::Optional, "note", r.note) &&
           m(Need::Optional, "time", r.time) && m(Need::Optional, "flag", r.flag) &&
           m(Need::Required, "inner", r.inner) && m(Need::Optional, "maybe", r.maybe) &&
           m(Need::Optional, "list", r.list) && m(Need::Optional, "anys", r.anys);
  }
  template <typename Visit>
  static bool members(Inner& r, Visit&& m) {
    return m(Need::Required, "all", r.all) && m(Need::Optional, "any", r.any);
  }
};

std::string document_of(std::string_view elements) { return R"({"items": [)" + std::string(elements) + "]}"; }

// The items decoded from the tree, or the first problem's text.
Result<std::vector<Item>> by_tree(std::string_view elements) {
  const std::string text = document_of(elements);
  const auto root = parse(text, {});
  if (!root) return std::unexpected(root.error());
  RecordTree<Schema> tree(text);
  std::vector<Item> items;
  const Node top = Node::root(*root);
  const Value* list = root->find("items");
  if (!tree.decode(top.member("items", *list), items)) return std::unexpected(std::move(tree.error));
  return items;
}

// The items decoded from the events of the text fed in pieces of `piece` bytes.
std::optional<std::vector<Item>> by_events(std::string_view elements, std::size_t piece) {
  const std::string text = document_of(elements);
  std::vector<Item> items;
  RecordEvents<Schema, Item> events(items);
  const ItemHandoff handoff{"items", &events};
  StreamReader reader({128, Duplicates::Error, &handoff});
  bool read = true;
  for (std::size_t i = 0; read && i < text.size(); i += piece) read = reader.feed(std::string_view(text).substr(i, piece));
  if (!read || !reader.finish()) return std::nullopt;
  return items;
}

TEST(JsonRecord, EventsAcceptExactlyWhatTheTreeAcceptsAndDecodeTheSame) {
  const std::vector<std::string_view> accepted = {
      R"({"id": 7, "name": "a name longer than inline", "note": null, "time": -5, "flag": true,)"
      R"( "inner": {"all": 1.5, "any": [1, {"a": "b"}]}, "maybe": {"all": 2, "any": null}, "list": [{"all": 3}],)"
      R"( "anys": [null, "a text longer than inline", {"k": [1]}], "extra": {"x": [1, 2]}})",
      R"({"id": 1, "inner": {"all": 0}}, {"inner": {"all": -0}, "id": 4294967295, "note": "n\u00e9", "maybe": null})",
      // An undeclared name of one record may stand in another, or be
      // declared elsewhere.
      R"({"x": 1, "all": [], "id": 3, "inner": {"all": 1e3, "x": {"id": 2}}, "list": [], "anys": []})",
      R"({"id": 0, "time": 9223372036854775807, "inner": {"all": 18446744073709551615, "any": "s"}})",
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
  };
  for (const bool accepts : {true, false}) {
    for (const std::string_view elements : accepts ? accepted : refused) {
      const auto tree = by_tree(elements);
      ASSERT_EQ(tree.has_value(), accepts) << elements << (tree ? "" : ": " + tree.error().one_line());
      for (const std::size_t piece : {std::size_t{4096}, std::size_t{1}}) {
        const auto events = by_events(elements, piece);
        ASSERT_EQ(events.has_value(), accepts) << elements << " in pieces of " << piece;
        if (accepts) {
          EXPECT_EQ(*events, *tree) << elements;
        }
      }
    }
  }
}

TEST(JsonRecord, TheTreeNamesTheFirstProblemInDeclaredOrder) {
  const struct {
    std::string_view elements;
    std::string error;
  } cases[] = {
      // "inner" is declared after "id": the missing id is named, though
      // the bad inner stands first in the text.
      {R"({"inner": 5})", "missing field `id` at line 1 column 24"},
      {R"({"id": 1, "inner": {"all": true}})", "invalid type: boolean `true`, expected f64 at line 1 column 43"},
      {R"({"id": 1, "inner": {"all": 0}, "list": [{"all": 1}, {}]})", "missing field `all` at line 1 column 66"},
      {R"({"id": 1, "inner": {"all": 0}}, [])", "invalid type: sequence, expected a map at line 1 column 46"},
  };
  for (const auto& c : cases) {
    const auto tree = by_tree(c.elements);
    ASSERT_FALSE(tree.has_value()) << c.elements;
    EXPECT_EQ(tree.error().one_line(), c.error) << c.elements;
  }
}

}  // namespace
}  // namespace kvostats::json

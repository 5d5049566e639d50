/*
 * Tests Decoder's messages and their positions: the kind and content of the offending value,
 * invalid value against invalid type, missing and duplicate fields, and repeated names in a
 * document kept with all duplicates, in name order and in text order.
 */
#include "kvostats-core/base/json_decode.h"

#include <gtest/gtest.h>

#include "kvostats-core/base/json_reader.h"

namespace kvostats::json {
namespace {

TEST(JsonDecode, ErrorsNameTheValueAndItsPosition) {
  const std::string text =
      "{\"users\": [\n"
      "  {\"uid\": 5, \"name\": \"a\"},\n"
      "  {\"uid\": -1, \"name\": \"b\", \"x\\u00e9\": 1},\n"
      "  {\"name\": 7}\n"
      "]}";
  const auto root_value = parse(text, {});
  ASSERT_TRUE(root_value.has_value()) << root_value.error().one_line();
  const Decoder d(text);
  const Node root = Node::root(*root_value);
  const auto users = d.required(root, "users");
  ASSERT_TRUE(users.has_value());
  const auto items = users->value.items();

  const Node first = users->item(0, items[0]);
  EXPECT_EQ(d.u32(*d.required(first, "uid")).value(), 5u);

  const Node second = users->item(1, items[1]);
  EXPECT_EQ(d.u32(*d.required(second, "uid")).error().one_line(),
            "invalid value: integer `-1`, expected u32 at line 3 column 13");
  // The scanner decodes an escaped name through the parser, so it finds the member by its UTF-8
  // bytes.
  EXPECT_EQ(d.text(*d.required(second, "x\xc3\xa9")).error().one_line(),
            "invalid type: integer `1`, expected a string at line 3 column 40");

  const Node third = users->item(2, items[2]);
  // A missing field is placed just past the object lacking it: its closing brace is column 13.
  EXPECT_EQ(d.required(third, "uid").error().one_line(), "missing field `uid` at line 4 column 14");
  EXPECT_EQ(d.text(*d.required(third, "name")).error().one_line(),
            "invalid type: integer `7`, expected a string at line 4 column 13");
  EXPECT_EQ(d.object(*d.required(third, "name")).error().one_line(),
            "invalid type: integer `7`, expected a map at line 4 column 13");
}

TEST(JsonDecode, Kinds) {
  const auto v = parse(R"({"big": 4294967296, "neg": -5, "f": 2.5, "t": true, "s": "x", "n": null})", {});
  ASSERT_TRUE(v.has_value());
  const Decoder d(R"({"big": 4294967296, "neg": -5, "f": 2.5, "t": true, "s": "x", "n": null})");
  const Node root = Node::root(*v);
  // 4294967296 is one past the u32 range but within i64.
  EXPECT_FALSE(d.u32(*d.required(root, "big")).has_value());
  EXPECT_EQ(d.i64(*d.required(root, "big")).value(), 4294967296);
  EXPECT_EQ(d.i64(*d.required(root, "neg")).value(), -5);
  // f64 takes any number, integers included, while i64 refuses a fraction.
  EXPECT_FALSE(d.i64(*d.required(root, "f")).has_value());
  EXPECT_EQ(d.f64(*d.required(root, "neg")).value(), -5.0);
  EXPECT_TRUE(d.boolean(*d.required(root, "t")).value());
  EXPECT_FALSE(d.text(*d.required(root, "n")).has_value());
  EXPECT_FALSE(d.f64(*d.required(root, "s")).has_value());
}

TEST(JsonDecode, RepeatedMembersArePlacedByTheirTurn) {
  const std::string text = "{\"b\": 1,\n \"a\": \"x\",\n \"\\u0062\": true}";
  // The third name is an escape of b, so the root holds b twice.
  const auto value = parse(text, {.duplicates = Duplicates::KeepAllAtTop});
  ASSERT_TRUE(value.has_value()) << value.error().one_line();
  const Decoder d(text);
  const Node root = Node::root(*value);

  std::vector<std::string> errors;
  const auto all = d.each_member(root, [&](const Node& member) -> Result<void> {
    const auto t = d.text(member);
    errors.push_back(t ? "ok" : t.error().one_line());
    return {};
  });
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "ok",
                        "invalid type: integer `1`, expected a string at line 1 column 8",
                        "invalid type: boolean `true`, expected a string at line 3 column 16",
                    }));

  std::vector<std::pair<std::string, std::size_t>> order;
  for (const Node& n : d.members_in_text_order(root)) order.emplace_back(n.key, n.index);
  EXPECT_EQ(order, (std::vector<std::pair<std::string, std::size_t>>{{"b", 0}, {"a", 0}, {"b", 1}}));

  // A duplicate is placed at the object holding it, just past its closing brace.
  EXPECT_EQ(d.required(root, "b").error().one_line(), "duplicate field `b` at line 3 column 17");
  EXPECT_EQ(d.optional(root, "b").error().one_line(), "duplicate field `b` at line 3 column 17");
  EXPECT_FALSE(d.optional(root, "c").value().has_value());
  EXPECT_EQ(d.optional(root, "a").value()->value.as_string(), "x");
}

}  // namespace
}  // namespace kvostats::json

/*
 * Checks the writer against literal expected text: member order and indentation in both layouts,
 * escaping at every offset of the fast byte scan, piece-by-piece output matching the whole text at
 * any depth, the stop after a failed delivery, and the shortest form of doubles that reads back
 * through parse.
 */
#include "kvostats-core/base/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kvostats-core/base/json_reader.h"

namespace kvostats::json {
namespace {

TEST(JsonWriter, PrettyLayoutSortsMembersAtEveryDepth) {
  std::vector<Member> inner;
  inner.emplace_back("z", Value::integer(-3));
  inner.emplace_back("a", Value::empty_array());
  std::vector<Member> root;
  root.emplace_back("success", Value::integer(1));
  root.emplace_back("data", Value::object(std::move(inner)));
  root.emplace_back("empty", Value::empty_object());
  std::vector<Value> list;
  list.push_back(Value::string("x"));
  list.push_back(Value());
  root.emplace_back("list", Value::array(std::move(list)));
  const Value doc = Value::object(std::move(root));
  // Members come out sorted by name at each depth whatever order they were added in, and an empty
  // array or object stays a bare bracket pair with no line break inside.
  EXPECT_EQ(document(doc, Layout::Pretty),
            "{\n"
            "  \"data\": {\n"
            "    \"a\": [],\n"
            "    \"z\": -3\n"
            "  },\n"
            "  \"empty\": {},\n"
            "  \"list\": [\n"
            "    \"x\",\n"
            "    null\n"
            "  ],\n"
            "  \"success\": 1\n"
            "}\n");
  EXPECT_EQ(document(doc, Layout::Compact),
            "{\"data\":{\"a\":[],\"z\":-3},\"empty\":{},\"list\":[\"x\",null],\"success\":1}\n");
}

TEST(JsonWriter, EscapesOnlyWhatJsonNeeds) {
  std::string out;
  write_string(out, "q\" b\\ \b\t\n\f\r \x01\x1f \x7f \xc3\xa9 \xe2\x80\x94");
  EXPECT_EQ(out, "\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f \x7f \xc3\xa9 \xe2\x80\x94\"");
}

// The writer skips plain bytes sixteen or eight at a time: escapes must be
// found at every offset of a block, next to multi-byte characters too.
TEST(JsonWriter, EscapesAtEveryOffset) {
  // Bytes from 0x7F up are included because the word scan marks a control byte by it having no bit
  // of 0xE0, and these must not be marked.
  const std::string specials[] = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\x7f", "\xc3\xa9", " ", "\xff", "\x80"};
  const auto reference = [](std::string_view s) {
    std::string out = "\"";
    for (const char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      if (c == '"') out += "\\\"";
      else if (c == '\\') out += "\\\\";
      else if (c == '\n') out += "\\n";
      else if (c < 0x20) out += c == 0 ? "\\u0000" : "\\u001f";
      else out += ch;
    }
    return out + "\"";
  };
  // Lengths up to 39, with the special at each offset, pass through the sixteen-byte block, the
  // eight-byte words and the byte-by-byte tail of the scan.
  for (std::size_t len = 0; len < 40; ++len) {
    for (std::size_t at = 0; at <= len; ++at) {
      for (const std::string& special : specials) {
        const std::string text = std::string(at, 'a') + special + std::string(len - at, 'b');
        std::string out;
        write_string(out, text);
        EXPECT_EQ(out, reference(text));
        std::vector<Value> items;
        items.push_back(Value::string(text));
        EXPECT_EQ(document(Value::array(std::move(items)), Layout::Pretty), "[\n  " + reference(text) + "\n]\n");
      }
    }
  }
}

// Written in pieces, a value gives the bytes it gives whole, indented from the
// depth it stands at; long strings are cut between pieces too.
TEST(JsonWriter, PiecesAddUpToTheWholeText) {
  // At 2 * PIECE_SIZE + 7 bytes, the string is cut twice inside write_string_to, and its escaped
  // tail falls in the last cut.
  const Value doc = *parse(R"({"b": [1, -2, 2.5, true, null, {"c": []}], "a": {"d": "e"}, "long": ")" +
                               std::string(PieceWriter::PIECE_SIZE * 2 + 7, 'x') + R"(\n\""})",
                           {});
  const std::string nested_pretty =
      "{\n"
      "      \"a\": {\n"
      "        \"d\": \"e\"\n"
      "      },\n";
  for (const Layout layout : {Layout::Pretty, Layout::Compact}) {
    // A piece size of 1 makes every checkpoint deliver, so any byte lost or doubled at a cut shows
    // up in the comparison.
    for (const std::size_t piece_size : {std::size_t{1}, std::size_t{5}, PieceWriter::PIECE_SIZE}) {
      std::string pieces;
      std::size_t deliveries = 0;
      PieceWriter out([&](std::string_view piece) -> Result<void> {
        pieces += piece;
        ++deliveries;
        return {};
      }, piece_size);
      ASSERT_TRUE(write(out, doc, layout));
      ASSERT_TRUE(out.finish());
      std::string whole;
      write(whole, doc, layout);
      EXPECT_EQ(pieces, whole);
      EXPECT_GT(deliveries, 2u);
    }
  }
  std::string at_depth;
  PieceWriter out([&](std::string_view piece) -> Result<void> {
    at_depth += piece;
    return {};
  });
  // At depth 2, the root's members are indented to depth 3 (six spaces) and its closing brace to
  // four; the opening brace gets no indent.
  ASSERT_TRUE(write(out, doc, Layout::Pretty, 2));
  ASSERT_TRUE(out.finish());
  EXPECT_EQ(at_depth.substr(0, nested_pretty.size()), nested_pretty);
  EXPECT_NE(at_depth.find(std::string(PieceWriter::PIECE_SIZE * 2 + 7, 'x') + "\\n\\\"\"\n    }"),
            std::string::npos);
}

TEST(JsonWriter, PiecesStopAtTheFirstFailedDelivery) {
  std::vector<Value> items(100000, Value::integer(0));
  const Value doc = Value::array(std::move(items));
  std::size_t deliveries = 0;
  PieceWriter out([&](std::string_view) -> Result<void> {
    ++deliveries;
    return std::unexpected(Error("Broken pipe (os error 32)"));
  }, 64);
  // The first delivery fails, so the writer stops at that checkpoint and clears its buffer instead
  // of going on through the 100000 items.
  EXPECT_FALSE(write(out, doc, Layout::Pretty));
  EXPECT_EQ(deliveries, 1u);
  EXPECT_LT(out.text().size(), 64u);
}

TEST(JsonWriter, DoublesShortestWithIntegralFraction) {
  // The writer gets -0.0 from to_chars as a negative zero mantissa with exponent 0, so it writes
  // -0.0; 1e15 and 1e-5 are the two ends of the plain decimal range.
  const std::vector<std::pair<double, std::string>> cases = {
      {5.0, "5.0"},
      {0.5, "0.5"},
      {-2.25, "-2.25"},
      {1733942400.0, "1733942400.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {1e-5, "0.00001"},
      {1.5e-7, "1.5e-7"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& [d, text] : cases) {
    std::string out;
    write_double(out, d);
    EXPECT_EQ(out, text);
    if (std::isfinite(d)) {
      auto back = parse(out, {});
      ASSERT_TRUE(back.has_value()) << out;
      EXPECT_EQ(back->to_double(), d) << out;
    }
  }
}

}  // namespace
}  // namespace kvostats::json

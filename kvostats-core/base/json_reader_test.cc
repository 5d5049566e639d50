#include "kvostats-core/base/json_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kvostats-core/base/json_writer.h"

namespace kvostats::json {
namespace {

ReaderOptions snapshot_rules() { return {127, Duplicates::LaterWins}; }

TEST(JsonReader, NumbersKeepTheirKind) {
  struct Case {
    std::string text;
    Kind kind;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"0", Kind::UInt, "0"},
      {"18446744073709551615", Kind::UInt, "18446744073709551615"},
      {"18446744073709551616", Kind::Double, "1.8446744073709552e19"},
      {"-1", Kind::Int, "-1"},
      {"-9223372036854775808", Kind::Int, "-9223372036854775808"},
      {"-9223372036854775809", Kind::Double, "-9.223372036854776e18"},
      {"-0", Kind::Double, "-0.0"},
      {"5.0", Kind::Double, "5.0"},
      {"0.1", Kind::Double, "0.1"},
      {"1e-7", Kind::Double, "1e-7"},
      {"1e-400", Kind::Double, "0.0"},
      {"2.2250738585072014e-308", Kind::Double, "2.2250738585072014e-308"},
      {"0.30000000000000004", Kind::Double, "0.30000000000000004"},
      {"1733942400", Kind::UInt, "1733942400"},
      {"1733942400.0", Kind::Double, "1733942400.0"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text, snapshot_rules());
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().one_line();
    EXPECT_EQ(v->kind(), c.kind) << c.text;
    std::string out;
    write(out, *v, Layout::Compact);
    EXPECT_EQ(out, c.written) << c.text;
  }
}

// Short decimals are read by a quicker way than long ones: both must give
// the very double a full conversion of the text gives, sign of zero included.
TEST(JsonReader, DecimalsReadAsTheNearestDouble) {
  const std::vector<std::string> texts = {
      "50.15", "0.1", "0.3", "-0.0", "0.0", "-52428.21", "392.54", "1733942400.5",
      "999999999999.999", "0.000000000000001", "123456789012345.6", "1234567890123456.7",
      "9007199254740993.0", "0.12345678901234567", "-1.5", "1.0000000000000002",
  };
  for (const std::string& text : texts) {
    double expected = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), expected);
    ASSERT_EQ(r.ec, std::errc()) << text;
    const std::optional<Value> v = number_value(text);
    ASSERT_TRUE(v.has_value()) << text;
    ASSERT_EQ(v->kind(), Kind::Double) << text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v->as_double()), std::bit_cast<std::uint64_t>(expected)) << text;
  }
}

TEST(JsonReader, RejectsWithLineAndColumn) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"   ", "EOF while parsing a value at line 1 column 4"},
      {"{\"a\": 1} x", "trailing characters at line 1 column 10"},
      {"[1]\n[2]", "trailing characters at line 2 column 1"},
      {"1e400", "number out of range at line 1 column 6"},
      {"{\"a\":1,\n \"a\":2}", "duplicate field `a` at line 2 column 7"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text, {});
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error().one_line(), c.error) << c.text;
  }
}

TEST(JsonReader, KeepingPoliciesKeepEveryMemberInTextOrder) {
  const ReaderOptions at_top{128, Duplicates::KeepAllAtTop};
  const auto top = parse(R"({"a": {"x": 1}, "b": 2, "a": {"x": 3}})", at_top);
  ASSERT_TRUE(top.has_value()) << top.error().one_line();
  EXPECT_EQ(document(*top, Layout::Compact), "{\"a\":{\"x\":1},\"a\":{\"x\":3},\"b\":2}\n");
  EXPECT_EQ(top->find("a")->find("x")->as_uint(), 3u);
  EXPECT_EQ(top->members_named("a").size(), 2u);
  EXPECT_EQ(parse("{\"a\": {\"x\": 1,\n \"x\": 2}}", at_top).error().one_line(), "duplicate field `x` at line 2 column 8");
  EXPECT_EQ(parse(R"([{"x": 1, "x": 2}])", at_top).error().one_line(), "duplicate field `x` at line 1 column 17");

  const auto everywhere = parse(R"({"b": [{"x": 1, "x": 2}], "a": 3, "b": null})", {128, Duplicates::KeepAll});
  ASSERT_TRUE(everywhere.has_value()) << everywhere.error().one_line();
  EXPECT_EQ(document(*everywhere, Layout::Compact), "{\"a\":3,\"b\":[{\"x\":1,\"x\":2}],\"b\":null}\n");
}

TEST(JsonReader, StrictText) {
  for (const std::string bad : {"[1,]", "{\"a\":1,}", "\"\xff\"", "\"\\ud800\"", "'a'", "[01]",
                                "NaN", "// c\n1", "\"a\tb\""}) {
    EXPECT_FALSE(parse(bad, snapshot_rules()).has_value()) << bad;
  }
}

TEST(JsonReader, LaterMemberWinsForSnapshots) {
  auto v = parse(R"({"uid": 5, "b": [], "uid": 7})", snapshot_rules());
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(document(*v, Layout::Compact), "{\"b\":[],\"uid\":7}\n");
}

TEST(JsonReader, NestingLimitIsExact) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_TRUE(parse(nested(127), snapshot_rules()).has_value());
  EXPECT_FALSE(parse(nested(128), snapshot_rules()).has_value());
  EXPECT_TRUE(parse(nested(128), {128, Duplicates::Error}).has_value());
  EXPECT_FALSE(parse(nested(129), {128, Duplicates::Error}).has_value());
}

TEST(JsonReader, ChunksSplitAnywhere) {
  const std::string text = R"({"key with \u00e9": [1.5, -0, "a\"b", true, null, {"x": 123456789}]}   )";
  const auto whole = parse(text, snapshot_rules());
  ASSERT_TRUE(whole.has_value());
  for (std::size_t size = 1; size < 8; ++size) {
    StreamReader reader(snapshot_rules());
    for (std::size_t i = 0; i < text.size(); i += size) ASSERT_TRUE(reader.feed(text.substr(i, size)));
    ASSERT_TRUE(reader.finish()) << reader.error();
    EXPECT_EQ(reader.take(), *whole);
  }
}

// Writes the events of the handed-over elements as text: "{" and "[" open,
// ")" ends, "name:" a member, "\"text\"" a string, "=JSON" a value, and a
// space after each element. A member named "whole" is asked for built whole.
class EventTrace final : public ElementEvents {
 public:
  std::string trace;
  std::size_t refuse_at = SIZE_MAX;  ///< the element whose first event is refused

  bool begin_object() override { return open("{"); }
  bool begin_array() override { return open("["); }
  bool end() override {
    trace += ")";
    if (--depth_ == 0) trace += " ";
    return true;
  }
  bool key(std::string_view name) override {
    trace += std::string(name) + ":";
    build_next_whole = name == "whole";
    return true;
  }
  bool string(std::string_view text) override {
    if (!starts()) return false;
    trace += "\"" + std::string(text) + "\"";
    if (depth_ == 0) trace += " ";
    return true;
  }
  bool value(Value&& v) override {
    if (!starts()) return false;
    std::string written = document(v, Layout::Compact);
    written.pop_back();  // the final newline
    trace += "=" + written;
    build_next_whole = false;
    if (depth_ == 0) trace += " ";
    return true;
  }

 private:
  // Counts an element starting; false for the one to refuse.
  bool starts() { return depth_ > 0 || elements_++ != refuse_at; }
  bool open(const char* bracket) {
    if (!starts()) return false;
    trace += bracket;
    ++depth_;
    return true;
  }

  std::size_t depth_ = 0;
  std::size_t elements_ = 0;
};

TEST(JsonReader, HandsOverTheItemsOfOneTopLevelArrayAsEvents) {
  const struct {
    std::string_view text;
    std::string trace;
    std::string tree;  ///< what stays, as compact JSON; "" when refused
    bool object = false;  ///< the members of an object are handed over
  } cases[] = {
      {R"({"a": 1, "users": [1, {"x": [2]}, "s", null], "b": [3]})", R"(=1 {x:[=2)) "s" =null )",
       R"({"a":1,"b":[3],"users":[]})"},
      // Only the array member of the top-level object, nothing below it.
      {R"({"x": {"users": [1]}, "users": [[4], {"users": [5]}]})", "[=4) {users:[=5)) ",
       R"({"users":[],"x":{"users":[1]}})"},
      {R"({"users": {"a": 1}})", "", R"({"users":{"a":1}})"},
      {R"([{"users": [1]}])", "", R"([{"users":[1]}])"},
      // A value asked for whole comes built, with texts too long to stand
      // inline; the events go on after it.
      {R"({"users": [{"whole": {"k": [1, "a text longer than inline"]}, "y": "t"}, {"whole": 2}], "z": true})",
       R"({whole:={"k":[1,"a text longer than inline"]}y:"t") {whole:=2) )", R"({"users":[],"z":true})"},
      // Names and texts with escapes arrive decoded.
      {R"({"users": [{"k\u00e9y": "a\"b"}]})", "{k\xc3\xa9y:\"a\"b\") ", R"({"users":[]})"},
      // A value built whole is checked as any value; an element sent may
      // belong to a text that is refused later.
      {R"({"users": [{"whole": {"k": 1, "k": 2}}]})", "{whole:", ""},
      {R"({"users": [1, 2], "users": []})", "=1 =2 ", ""},
      {R"({"users": [1]} x)", "=1 ", ""},
      {R"({"users": [[[[[1]]]]]})", "[[[", ""},  // deeper than the limit
      // The members of an object: each name, then its value.
      {R"({"users": {"a": 1, "b": {"c": [2]}, "whole": {"d": 3}}, "x": [1]})", R"(a:=1 b:{c:[=2)) whole:={"d":3} )",
       R"({"users":{},"x":[1]})", true},
      {R"({"users": [1]})", "", R"({"users":[1]})", true},
      {R"({"users": {"a": 1}})", "", R"({"users":{"a":1}})", false},
  };
  for (const auto& c : cases) {
    // Whole, then a byte at a time: names and texts then arrive in parts.
    for (const std::size_t piece : {c.text.size(), std::size_t{1}}) {
      EventTrace events;
      const ItemHandoff handoff{"users", &events, c.object};
      StreamReader reader({5, Duplicates::Error, &handoff});
      bool read = true;
      for (std::size_t i = 0; read && i < c.text.size(); i += piece) read = reader.feed(c.text.substr(i, piece));
      read = read && reader.finish();
      EXPECT_EQ(events.trace, c.trace) << c.text << " in pieces of " << piece;
      if (c.tree.empty()) {
        EXPECT_FALSE(read) << c.text;
      } else {
        ASSERT_TRUE(read) << c.text << ": " << reader.error();
        EXPECT_EQ(document(reader.take(), Layout::Compact), c.tree + "\n") << c.text;
      }
    }
  }

  // The receiver stops the reading at the element it refuses.
  EventTrace refusing;
  refusing.refuse_at = 1;
  const ItemHandoff handoff{"users", &refusing};
  const auto read = parse(R"({"users": [{"a": 1}, {"b": 2}, 3]})", {.handoff = &handoff});
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().one_line(), "stopped by the caller at line 1 column 22");
  EXPECT_EQ(refusing.trace, "{a:=1) ");
}

// The size of a value as read, by the charges; what a partial read must measure.
std::uint64_t tree_size(const Value& v, const SizeCharges& c) {
  std::uint64_t total = c.per_value;
  if (v.is_string()) return total + v.as_string().size();
  if (v.is_array()) {
    for (const Value& item : v.items()) total += tree_size(item, c);
  }
  if (v.is_object()) {
    for (const Member& m : v.members()) total += c.per_member + m.key().size() + tree_size(m.value, c);
  }
  return total;
}

// A partial read builds what keeping the named top-level members of the whole
// value gives, measures the whole value as it is held (later duplicates
// replacing earlier ones at every depth), and refuses exactly what a whole
// read refuses, with the same text, whatever the chunk size.
TEST(JsonReader, PartialReadKeepsNamedMembersAndMeasuresTheWhole) {
  const SizeCharges charges{3, 5};
  const std::vector<std::string> texts = {
      R"({"uid": 5, "big": [1, "two", {"x": null}], "dump_time": "17"})",
      R"({"uid": 5, "uid": 7, "b": {"k": "long string of many bytes", "k": 1}, "b": [true]})",
      R"({"a": {"x": {"y": 1, "y": "zz"}, "x": 2}, "uid": {"deep": [[], {}]}})",
      R"({"snap": "\u00e9\n", "ke\u00e9y": 1, "kéy": 2})",
      R"([{"uid": 5}, 1])",
      R"("uid")",
      "-0",
      "{}",
      R"({"uid": 1, "x": [1, 2)",
      R"({"uid": 1, "x": 1e999})",
      R"({"x": 1} 2)",
      R"({"x": "\ud800"})",
      "[" + std::string(127, '[') + std::string(127, ']') + "]",
  };
  const std::vector<std::string_view> names = {"uid", "dump_time", "kéy"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    StreamReader whole_reader(snapshot_rules());
    const bool whole_ok = whole_reader.feed(text) && whole_reader.finish();
    for (const std::size_t size : {text.size(), std::size_t{1}, std::size_t{3}}) {
      StreamReader reader(snapshot_rules(), PartialRead{names, charges});
      bool ok = true;
      for (std::size_t i = 0; ok && i < text.size(); i += size) ok = reader.feed(text.substr(i, size));
      ok = ok && reader.finish();
      ASSERT_EQ(ok, whole_ok) << size;
      if (!ok) {
        EXPECT_EQ(reader.error(), whole_reader.error());
        continue;
      }
      const Value whole = parse(text, snapshot_rules()).value();
      EXPECT_EQ(reader.measured_size(), tree_size(whole, charges)) << size;
      Value kept;
      if (whole.is_object()) {
        std::vector<Member> members;
        for (const std::string_view name : names) {
          if (const Value* v = whole.find(name)) members.emplace_back(name, *v);
        }
        kept = Value::object(std::move(members));
      }
      EXPECT_EQ(reader.take(), kept) << size;
    }
  }
}

}  // namespace
}  // namespace kvostats::json

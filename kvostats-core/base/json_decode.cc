#include "kvostats-core/base/json_decode.h"

#include <optional>
#include <vector>

#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/json_writer.h"

namespace kvostats::json {
namespace {

// A scanner over text already known to be valid JSON: it only has to find
// where values start and end, not to check them. It runs only to place an
// error, so it reads names with escapes through the reader rather than twice.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : t_(text) {}

  void skip_space() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r')) ++p_;
  }

  void skip_value() {
    skip_space();
    if (p_ >= t_.size()) return;
    const char c = t_[p_];
    if (c == '"') {
      skip_string();
    } else if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++p_;
      skip_space();
      if (p_ < t_.size() && t_[p_] == close) { ++p_; return; }
      for (;;) {
        if (c == '{') {
          skip_space();
          skip_string();
          skip_space();
          ++p_;  // ':'
        }
        skip_value();
        skip_space();
        if (p_ >= t_.size() || t_[p_++] == close) return;  // else ','
      }
    } else {
      while (p_ < t_.size() && std::string_view("{}[],: \t\r\n\"").find(t_[p_]) == std::string_view::npos) ++p_;
    }
  }

  // Calls `stop_at(name)` at the value of each member of the object at the
  // position, in text order, until it returns true, leaving the position at
  // that value; false when it never did.
  template <typename F>
  bool find_member(F&& stop_at) {
    skip_space();
    if (p_ >= t_.size() || t_[p_] != '{') return false;
    ++p_;
    for (;;) {
      skip_space();
      if (p_ >= t_.size() || t_[p_] != '"') return false;
      const std::string key = read_name();
      skip_space();
      ++p_;  // ':'
      skip_space();
      if (stop_at(std::string_view(key))) return true;
      skip_value();
      skip_space();
      if (p_ >= t_.size() || t_[p_++] != ',') return false;
    }
  }

  // Moves to the value of member `name` of the object at the position, the
  // one after `earlier` members of that name; false when absent.
  bool enter_member(std::string_view name, std::size_t earlier) {
    return find_member([&](std::string_view key) { return key == name && earlier-- == 0; });
  }

  bool enter_item(std::size_t index) {
    skip_space();
    if (p_ >= t_.size() || t_[p_] != '[') return false;
    ++p_;
    for (std::size_t i = 0; i < index; ++i) {
      skip_value();
      skip_space();
      if (p_ >= t_.size() || t_[p_++] != ',') return false;
    }
    skip_space();
    return true;
  }

  std::size_t pos() const { return p_; }

 private:
  void skip_string() {
    ++p_;  // opening quote
    while (p_ < t_.size() && t_[p_] != '"') p_ += t_[p_] == '\\' ? 2 : 1;
    ++p_;  // closing quote
  }

  std::string read_name() {
    const std::size_t start = p_;
    skip_string();
    const std::string_view literal = t_.substr(start, p_ - start);
    if (literal.find('\\') == std::string_view::npos) return std::string(literal.substr(1, literal.size() - 2));
    const auto name = parse(literal, {});
    return name && name->is_string() ? std::string(name->as_string()) : std::string();
  }

  std::string_view t_;
  std::size_t p_ = 0;
};

// Moves `s` to the start of the value that `at` names; false when the way to
// it ends early, `s` then standing where it ended.
bool walk_to(Scanner& s, const Node& at) {
  std::vector<const Node*> way;
  for (const Node* n = &at; n->parent != nullptr; n = n->parent) way.push_back(n);
  for (auto it = way.rbegin(); it != way.rend(); ++it) {
    const Node& step = **it;
    const bool found =
        step.parent->value.is_object() ? s.enter_member(step.key, step.index) : s.enter_item(step.index);
    if (!found) return false;
  }
  return true;
}

// Offset just past the value that `at` names in `text`.
std::size_t value_end(std::string_view text, const Node& at) {
  Scanner s(text);
  if (walk_to(s, at)) s.skip_value();
  return s.pos();
}

// A short description of a value's kind and content, as in "string \"x\"".
std::string describe(const Value& v) {
  std::string out;
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::UInt: return "integer `" + std::to_string(v.as_uint()) + "`";
    case Kind::Int: return "integer `" + std::to_string(v.as_int()) + "`";
    case Kind::Double:
      out = "floating point `";
      write_double(out, v.as_double());
      return out + "`";
    case Kind::String:
      out = "string ";
      write_string(out, v.as_string());
      return out;
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return out;
}

}  // namespace

std::string Decoder::error(const Node& at, std::string_view what) const {
  return std::string(what) + " at " + position_text(text_, value_end(text_, at));
}

std::string Decoder::invalid_type(const Node& at, std::string_view expected) const {
  // An integer of the right kind but out of range is a bad value, not a bad type.
  const bool out_of_range = at.value.is_integer() && (expected == "u32" || expected == "i64");
  const char* prefix = out_of_range ? "invalid value: " : "invalid type: ";
  return error(at, prefix + describe(at.value) + ", expected " + std::string(expected));
}

Result<void> Decoder::object(const Node& at) const {
  if (at.value.is_object()) return {};
  return std::unexpected(Error(invalid_type(at, "a map")));
}

Result<void> Decoder::array(const Node& at) const {
  if (at.value.is_array()) return {};
  return std::unexpected(Error(invalid_type(at, "a sequence")));
}

Result<Node> Decoder::required(const Node& at, std::string_view name) const {
  const auto named = at.value.members_named(name);
  if (named.size() == 1) return at.member(name, named.front().value);
  if (named.empty()) return std::unexpected(Error(error(at, "missing field `" + std::string(name) + "`")));
  return std::unexpected(Error(duplicate(at, name)));
}

Result<std::optional<Node>> Decoder::optional(const Node& at, std::string_view name) const {
  const auto named = at.value.members_named(name);
  if (named.size() == 1) return at.member(name, named.front().value);
  if (named.empty()) return std::nullopt;
  return std::unexpected(Error(duplicate(at, name)));
}

std::string Decoder::duplicate(const Node& at, std::string_view name) const {
  return error(at, "duplicate field `" + std::string(name) + "`");
}

std::vector<Node> Decoder::members_in_text_order(const Node& at) const {
  const auto members = at.value.members();
  std::vector<Node> nodes;
  nodes.reserve(members.size());
  // How many members of each name are placed, counted at the first of the name.
  std::vector<std::size_t> placed(members.size(), 0);
  Scanner s(text_);
  if (!walk_to(s, at)) return nodes;
  s.find_member([&](std::string_view key) {
    const auto named = at.value.members_named(key);
    if (named.empty()) return false;
    std::size_t& earlier = placed[static_cast<std::size_t>(named.data() - members.data())];
    if (earlier < named.size()) {
      nodes.push_back(at.member(named[earlier].key(), named[earlier].value, earlier));
      ++earlier;
    }
    return false;
  });
  return nodes;
}

Result<std::uint32_t> Decoder::u32(const Node& at) const {
  if (const auto u = u32_of(at.value)) return *u;
  return std::unexpected(Error(invalid_type(at, "u32")));
}

Result<std::int64_t> Decoder::i64(const Node& at) const {
  if (const auto i = i64_of(at.value)) return *i;
  return std::unexpected(Error(invalid_type(at, "i64")));
}

Result<double> Decoder::f64(const Node& at) const {
  if (const auto d = f64_of(at.value)) return *d;
  return std::unexpected(Error(invalid_type(at, "f64")));
}

Result<std::string> Decoder::text(const Node& at) const {
  if (at.value.is_string()) return std::string(at.value.as_string());
  return std::unexpected(Error(invalid_type(at, "a string")));
}

Result<bool> Decoder::boolean(const Node& at) const {
  if (const auto b = bool_of(at.value)) return *b;
  return std::unexpected(Error(invalid_type(at, "a boolean")));
}

}  // namespace kvostats::json

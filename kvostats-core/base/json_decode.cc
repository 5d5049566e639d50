#include "kvostats-core/base/json_decode.h"

#include <limits>
#include <vector>

#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/json_writer.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats::json {
namespace {

// A scanner over text already known to be valid JSON: it only has to find
// where values start and end, not to check them.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : t_(text) {}

  void skip_space() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r')) ++p_;
  }

  std::string read_string() {
    std::string out;
    ++p_;  // opening quote
    while (p_ < t_.size() && t_[p_] != '"') {
      if (t_[p_] != '\\') {
        out += t_[p_++];
        continue;
      }
      ++p_;
      const char e = p_ < t_.size() ? t_[p_++] : '\0';
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': out += unicode_escape(); break;
        default: out += e;
      }
    }
    ++p_;  // closing quote
    return out;
  }

  void skip_value() {
    skip_space();
    if (p_ >= t_.size()) return;
    const char c = t_[p_];
    if (c == '"') {
      read_string();
    } else if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++p_;
      skip_space();
      if (p_ < t_.size() && t_[p_] == close) { ++p_; return; }
      for (;;) {
        if (c == '{') {
          skip_space();
          read_string();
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

  // Moves to the start of member `name` of the object at the position; false when absent.
  bool enter_member(std::string_view name) {
    skip_space();
    if (p_ >= t_.size() || t_[p_] != '{') return false;
    ++p_;
    for (;;) {
      skip_space();
      if (p_ >= t_.size() || t_[p_] != '"') return false;
      const std::string key = read_string();
      skip_space();
      ++p_;  // ':'
      skip_space();
      if (key == name) return true;
      skip_value();
      skip_space();
      if (p_ >= t_.size() || t_[p_++] != ',') return false;
    }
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
  std::string unicode_escape() {
    auto hex4 = [&]() {
      unsigned v = 0;
      for (int i = 0; i < 4 && p_ < t_.size(); ++i, ++p_) {
        const char h = t_[p_];
        v = v * 16 + static_cast<unsigned>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
      }
      return v;
    };
    char32_t cp = hex4();
    if (cp >= 0xD800 && cp < 0xDC00 && p_ + 1 < t_.size() && t_[p_] == '\\') {
      p_ += 2;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4() - 0xDC00);
    }
    std::string out;
    append_utf8(out, cp);
    return out;
  }

  std::string_view t_;
  std::size_t p_ = 0;
};

// Offset just past the value that `at` names in `text`.
std::size_t value_end(std::string_view text, const Node& at) {
  std::vector<const Node*> way;
  for (const Node* n = &at; n->parent != nullptr; n = n->parent) way.push_back(n);
  Scanner s(text);
  for (auto it = way.rbegin(); it != way.rend(); ++it) {
    const Node& step = **it;
    const bool found =
        step.parent->value.is_object() ? s.enter_member(step.key) : s.enter_item(step.index);
    if (!found) return s.pos();
  }
  s.skip_value();
  return s.pos();
}

}  // namespace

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

std::string Decoder::error(const Node& at, std::string_view what) const {
  return std::string(what) + " at " + position_text(text_, value_end(text_, at));
}

std::string Decoder::invalid_type(const Node& at, std::string_view expected) const {
  // An integer of the right kind but out of range is a bad value, not a bad type.
  const bool out_of_range = at.value.is_integer() && (expected == "u32" || expected == "i64");
  const char* prefix = out_of_range ? "invalid value: " : "invalid type: ";
  return error(at, prefix + describe(at.value) + ", expected " + std::string(expected));
}

TextResult<void> Decoder::object(const Node& at) const {
  if (at.value.is_object()) return {};
  return std::unexpected(invalid_type(at, "a map"));
}

TextResult<void> Decoder::array(const Node& at) const {
  if (at.value.is_array()) return {};
  return std::unexpected(invalid_type(at, "a sequence"));
}

TextResult<Node> Decoder::required(const Node& at, std::string_view name) const {
  if (const Value* v = at.value.find(name)) return at.member(name, *v);
  return std::unexpected(error(at, "missing field `" + std::string(name) + "`"));
}

TextResult<std::uint32_t> Decoder::u32(const Node& at) const {
  if (at.value.kind() == Kind::UInt && at.value.as_uint() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(at.value.as_uint());
  }
  return std::unexpected(invalid_type(at, "u32"));
}

TextResult<std::int64_t> Decoder::i64(const Node& at) const {
  if (at.value.kind() == Kind::Int) return at.value.as_int();
  if (at.value.kind() == Kind::UInt &&
      at.value.as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(at.value.as_uint());
  }
  return std::unexpected(invalid_type(at, "i64"));
}

TextResult<double> Decoder::f64(const Node& at) const {
  if (at.value.is_number()) return at.value.to_double();
  return std::unexpected(invalid_type(at, "f64"));
}

TextResult<std::string> Decoder::text(const Node& at) const {
  if (at.value.is_string()) return std::string(at.value.as_string());
  return std::unexpected(invalid_type(at, "a string"));
}

TextResult<bool> Decoder::boolean(const Node& at) const {
  if (at.value.is_bool()) return at.value.as_bool();
  return std::unexpected(invalid_type(at, "a boolean"));
}

}  // namespace kvostats::json

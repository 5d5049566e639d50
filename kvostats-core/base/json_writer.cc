#include "kvostats-core/base/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kvostats::json {
namespace {

void newline(std::string& out, std::size_t depth) {
  out += '\n';
  out.append(depth * 2, ' ');
}

template <typename T>
void write_integer(std::string& out, T v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_value(std::string& out, const Value& v, Layout layout, std::size_t depth) {
  const bool pretty = layout == Layout::Pretty;
  switch (v.kind()) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
    case Kind::UInt: write_integer(out, v.as_uint()); return;
    case Kind::Int: write_integer(out, v.as_int()); return;
    case Kind::Double: write_double(out, v.as_double()); return;
    case Kind::String: write_string(out, v.as_string()); return;
    case Kind::Array: {
      const auto items = v.items();
      if (items.empty()) { out += "[]"; return; }
      out += '[';
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        if (pretty) newline(out, depth + 1);
        write_value(out, items[i], layout, depth + 1);
      }
      if (pretty) newline(out, depth);
      out += ']';
      return;
    }
    case Kind::Object: {
      const auto members = v.members();
      if (members.empty()) { out += "{}"; return; }
      out += '{';
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out += ',';
        if (pretty) newline(out, depth + 1);
        write_string(out, members[i].key());
        out += pretty ? ": " : ":";
        write_value(out, members[i].value, layout, depth + 1);
      }
      if (pretty) newline(out, depth);
      out += '}';
      return;
    }
  }
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the pending run of characters that need no escape
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += HEX[c >> 4];
        out += HEX[c & 0xF];
    }
  }
  out.append(s, run, s.size() - run);
  out += '"';
}

void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Shortest round-trip digits in scientific form ("d.ddde±XX"), then laid out
  // as plain decimal for exponents from -5 to 15 and with an exponent beyond.
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e_pos = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_pos);
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  bool negative = false;
  if (!mantissa.empty() && mantissa.front() == '-') {
    negative = true;
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  if (negative) out += '-';
  const auto n = static_cast<int>(digits.size());
  if (exponent >= -5 && exponent < 16) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (exponent + 1 >= n) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out.append(digits, static_cast<std::size_t>(exponent + 1));
    }
    return;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  write_integer(out, exponent);
}

void write(std::string& out, const Value& value, Layout layout) {
  write_value(out, value, layout, 0);
}

std::string document(const Value& value, Layout layout) {
  std::string out;
  write(out, value, layout);
  out += '\n';
  return out;
}

}  // namespace kvostats::json

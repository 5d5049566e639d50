#include "kvostats-core/base/json_writer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

namespace kvostats::json {
namespace {

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Index of the first byte at or after `i` that needs an escape (or the end),
// looking at sixteen or eight bytes at a time: most text needs none.
std::size_t skip_plain(std::string_view s, std::size_t i) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  while (i + 16 <= s.size()) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // A byte below 0x20 is its own unsigned maximum with 0x1F.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(chunk, last_control), last_control);
    const __m128i special =
        _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special)); mask != 0) {
      return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
    i += 16;
  }
#endif
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t v) { return ((v - ONES) & ~v & HIGH) != 0; };
  while (i + 8 <= s.size()) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, sizeof word);
    // A byte below 0x20 keeps no bit of 0xE0 (bytes of 0x80 and up always do).
    const bool control = has_zero(word & (0xE0 * ONES));
    if (control || has_zero(word ^ ('"' * ONES)) || has_zero(word ^ ('\\' * ONES))) break;
    i += 8;
  }
  while (i < s.size() && !needs_escape(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// The length of what write_string appends for `s`.
std::size_t string_size(std::string_view s) {
  std::size_t size = 2 + s.size();
  for (std::size_t i = skip_plain(s, 0); i < s.size(); i = skip_plain(s, i + 1)) {
    const auto c = static_cast<unsigned char>(s[i]);
    const bool short_escape = c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    size += short_escape ? 1 : 5;
  }
  return size;
}

// An upper bound of the length of `v` as `write_value` lays it out.
std::size_t value_size(const Value& v, Layout layout, std::size_t depth) {
  const bool pretty = layout == Layout::Pretty;
  switch (v.kind()) {
    case Kind::Null: return 4;
    case Kind::Bool: return 5;
    case Kind::UInt:
    case Kind::Int: return 20;
    case Kind::Double: return 32;
    case Kind::String: return string_size(v.as_string());
    case Kind::Array: {
      std::size_t size = 2;
      for (const Value& item : v.items()) {
        size += 1 + value_size(item, layout, depth + 1) + (pretty ? 1 + 2 * (depth + 1) : 0);
      }
      return size + (pretty ? 1 + 2 * depth : 0);
    }
    case Kind::Object: {
      std::size_t size = 2;
      for (const Member& m : v.members()) {
        size += 2 + string_size(m.key()) + value_size(m.value, layout, depth + 1) +
                (pretty ? 2 + 2 * (depth + 1) : 0);
      }
      return size + (pretty ? 1 + 2 * depth : 0);
    }
  }
  return 0;
}

// The characters of `s` as they stand between the quotation marks.
void append_string_body(std::string& out, std::string_view s) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::size_t run = 0;  // start of the pending run of characters that need no escape
  std::size_t i = 0;
  while (i < s.size()) {
    i = skip_plain(s, i);
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    out.append(s, run, i - run);
    run = ++i;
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
}

// Where write_value puts its text: one string that holds it whole.
struct WholeText {
  std::string& out;
  std::string& text() { return out; }
  bool checkpoint() { return true; }
};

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

// A string literal; a long one in pieces, so its escaped form is never held
// whole on top of the value (escaping maps each byte on its own).
template <typename Out>
bool write_string_to(Out& out, std::string_view s) {
  out.text() += '"';
  while (s.size() > PieceWriter::PIECE_SIZE) {
    append_string_body(out.text(), s.substr(0, PieceWriter::PIECE_SIZE));
    s.remove_prefix(PieceWriter::PIECE_SIZE);
    if (!out.checkpoint()) return false;
  }
  append_string_body(out.text(), s);
  out.text() += '"';
  return true;
}

template <typename Out>
bool write_value(Out& out, const Value& v, Layout layout, std::size_t depth);

// The elements of an array or object between `brackets`, separated by commas;
// pretty, each on its own line indented one step deeper than the container.
// False as soon as an element could not be written.
template <typename Out, typename T, typename WriteElement>
bool write_container(Out& out, std::span<const T> elements, std::string_view brackets, bool pretty,
                     std::size_t depth, WriteElement write_element) {
  std::string& text = out.text();
  if (elements.empty()) {
    text += brackets;
    return true;
  }
  text += brackets[0];
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) text += ',';
    if (pretty) newline(text, depth + 1);
    if (!write_element(elements[i]) || !out.checkpoint()) return false;
  }
  if (pretty) newline(text, depth);
  text += brackets[1];
  return true;
}

// Writes `v`; false when `out` has stopped taking text.
template <typename Out>
bool write_value(Out& out, const Value& v, Layout layout, std::size_t depth) {
  const bool pretty = layout == Layout::Pretty;
  std::string& text = out.text();
  switch (v.kind()) {
    case Kind::Null: text += "null"; return true;
    case Kind::Bool: text += v.as_bool() ? "true" : "false"; return true;
    case Kind::UInt: write_integer(text, v.as_uint()); return true;
    case Kind::Int: write_integer(text, v.as_int()); return true;
    case Kind::Double: write_double(text, v.as_double()); return true;
    case Kind::String: return write_string_to(out, v.as_string());
    case Kind::Array:
      return write_container(out, v.items(), "[]", pretty, depth, [&](const Value& item) {
        return write_value(out, item, layout, depth + 1);
      });
    case Kind::Object:
      return write_container(out, v.members(), "{}", pretty, depth, [&](const Member& m) {
        if (!write_string_to(out, m.key())) return false;
        out.text() += pretty ? ": " : ":";
        return write_value(out, m.value, layout, depth + 1);
      });
  }
  return true;
}

}  // namespace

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
  std::string_view exponent_text = sci.substr(e_pos + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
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
      out.append(static_cast<std::size_t>(-exponent) - 1, '0');
      out += digits;
    } else if (const std::size_t integral = static_cast<std::size_t>(exponent) + 1; integral >= digits.size()) {
      out += digits;
      out.append(integral - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, integral);
      out += '.';
      out.append(digits, integral);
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

void write_string(std::string& out, std::string_view s) {
  WholeText whole{out};
  write_string_to(whole, s);
}

void write(std::string& out, const Value& value, Layout layout) {
  WholeText whole{out};
  write_value(whole, value, layout, 0);
}

bool write(PieceWriter& out, const Value& value, Layout layout, std::size_t depth) {
  return write_value(out, value, layout, depth);
}

std::string document(const Value& value, Layout layout) {
  std::string out;
  // Sized once up front: a large document is never copied while it grows.
  out.reserve(value_size(value, layout, 0) + 1);
  write(out, value, layout);
  out += '\n';
  return out;
}

}  // namespace kvostats::json

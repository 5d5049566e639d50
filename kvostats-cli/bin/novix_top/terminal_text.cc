/*
 * Walks text one UTF-8 character at a time with decode_one, which returns either a code point and
 * its byte length or a size of 0 for a byte that starts no valid sequence. terminal_safe uses it
 * to replace control characters, bidirectional formatting characters and stray bytes with visible
 * escapes. text_columns and fit_columns then count and cut the escaped text, treating any byte
 * that cannot be decoded as one column. fit_columns keeps one column free for its trailing tilde.
 */
#include "kvostats-cli/bin/novix_top/terminal_text.h"

#include <cstdint>
#include <cstdio>


namespace kvostats {

namespace {

struct Decoded {
  char32_t code = 0;
  std::size_t size = 0;  ///< 0: the byte at the start is not valid UTF-8
};

// One character from the start of `text` (not empty).
Decoded decode_one(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t size = 0;
  char32_t code = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    size = 2, code = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    size = 3, code = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    size = 4, code = b0 & 0x07, min = 0x10000;
  } else {
    return {};
  }
  // A sequence cut off by the end of the text is refused, so a lone lead byte at the end becomes a
  // \xNN escape.
  if (text.size() < size) return {};
  for (std::size_t i = 1; i < size; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return {};
    code = (code << 6) | (b & 0x3F);
  }
  // Refuses overlong forms (a code below the minimum for its length, such as a two-byte form of an
  // ASCII character), values past the Unicode range, and surrogates, so each code point has one
  // accepted encoding.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, size};
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Characters that change the direction of the text after them.
bool is_bidi_format(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void append_escape(std::string& out, char32_t c) {
  switch (c) {
    case '\n': out += "\\n"; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    default: break;
  }
  char buf[16];
  if (c < 0x100) {
    (void)std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
  } else {
    (void)std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
  }
  out += buf;
}

std::size_t columns_of(char32_t c) {
  if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200D) || (c >= 0xFE00 && c <= 0xFE0F)) return 0;
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
                    (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) ||
                    (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F900 && c <= 0x1F9FF) ||
                    (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

}  // namespace

std::string terminal_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Decoded d = decode_one(text);
    if (d.size == 0) {
      // The raw byte value is escaped rather than a code point, so 0xff stays \xff. Only one byte
      // is skipped, and decoding resumes at the next one.
      append_escape(out, static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    if (is_control(d.code) || is_bidi_format(d.code)) {
      append_escape(out, d.code);
    } else {
      out.append(text.substr(0, d.size));
    }
    text.remove_prefix(d.size);
  }
  return out;
}

std::size_t text_columns(std::string_view safe_text) {
  std::size_t columns = 0;
  while (!safe_text.empty()) {
    const Decoded d = decode_one(safe_text);
    // An undecodable byte still advances by one and counts as one column, so the loop always ends.
    columns += d.size == 0 ? 1 : columns_of(d.code);
    safe_text.remove_prefix(d.size == 0 ? 1 : d.size);
  }
  return columns;
}

std::string fit_columns(std::string_view safe_text, std::size_t columns) {
  if (text_columns(safe_text) <= columns) return std::string(safe_text);
  // One column is reserved for the tilde. For "日本語" cut to 4 columns, room is 3: 日 uses 2, and 本
  // would make 4, so the result is "日~". With columns 1, room is 0 and the result is just "~".
  const std::size_t room = columns > 0 ? columns - 1 : 0;
  std::string out;
  std::size_t used = 0;
  while (!safe_text.empty()) {
    const Decoded d = decode_one(safe_text);
    const std::size_t size = d.size == 0 ? 1 : d.size;
    const std::size_t width = d.size == 0 ? 1 : columns_of(d.code);
    // Stops at the first character that would overflow rather than skipping it, so a wide
    // character is never split and the kept text stays a prefix.
    if (used + width > room) break;
    out.append(safe_text.substr(0, size));
    used += width;
    safe_text.remove_prefix(size);
  }
  return out + "~";
}

}  // namespace kvostats

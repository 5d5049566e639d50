#include "kvostats-cli/common/terminal_safe_text.h"

#include <utf8proc.h>

#include <cstdint>
#include <cstdio>

namespace kvostats {
namespace {

// A size of 0 stands for a byte that does not start valid UTF-8, so callers move on by one byte.
struct Decoded {
  char32_t code = 0;
  std::size_t size = 0;  ///< 0: the byte at the start is not valid UTF-8
};

// One character from the start of `text` (not empty).
Decoded decode_one(std::string_view text) {
  // Negative sizes from utf8proc_iterate are folded into size 0. The text must not be empty, since
  // an empty input would also give no progress.
  utf8proc_int32_t code = 0;
  const utf8proc_ssize_t size = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                                 static_cast<utf8proc_ssize_t>(text.size()), &code);
  if (size <= 0) return {};
  return {static_cast<char32_t>(code), static_cast<std::size_t>(size)};
}

// Covers C0 (below 0x20), DEL (0x7F) and the C1 range 0x80..0x9F.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Characters that draw nothing yet reorder, join, hide or break the text
// around them.
bool is_invisible_format(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP: return true;
    default: return false;
  }
}

void append_control_escape(std::string& out, unsigned code) {
  switch (code) {
    case '\n': out += "\\n"; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    default: break;
  }
  // "\x" and two hex digits plus the terminator fit in 8 bytes; codes here are at most 0xFF.
  char buf[8];
  (void)std::snprintf(buf, sizeof buf, "\\x%02x", code);
  out += buf;
}

void append_format_escape(std::string& out, char32_t c) {
  char buf[16];
  // "\U" and eight hex digits plus the terminator fit in 16 bytes.
  if (c <= 0xFFFF) {
    (void)std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
  } else {
    (void)std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
  }
  out += buf;
}

// Columns of one character, or of one stray byte (which escaped text lacks).
std::size_t columns_of(const Decoded& d) {
  if (d.size == 0) return 1;
  const int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(d.code));
  // A width of zero or less from utf8proc, as for combining marks, counts as no columns.
  return width > 0 ? static_cast<std::size_t>(width) : 0;
}

}  // namespace

std::string escape_for_terminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Decoded d = decode_one(text);
    // One bad byte is escaped and skipped, and decoding starts again at the next byte: "\xe2\x80"
    // "a" gives "\xe2", "\x80", then "a".
    if (d.size == 0) {
      append_control_escape(out, static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    if (is_control(d.code)) {
      append_control_escape(out, static_cast<unsigned>(d.code));
    } else if (is_invisible_format(d.code)) {
      append_format_escape(out, d.code);
    } else {
      // Allowed characters keep their original bytes.
      out.append(text.substr(0, d.size));
    }
    text.remove_prefix(d.size);
  }
  return out;
}

std::size_t terminal_columns(std::string_view safe_text) {
  std::size_t columns = 0;
  while (!safe_text.empty()) {
    const Decoded d = decode_one(safe_text);
    columns += columns_of(d);
    safe_text.remove_prefix(d.size == 0 ? 1 : d.size);
  }
  return columns;
}

std::string fit_terminal_columns(std::string_view safe_text, std::size_t columns, std::string_view cut_mark) {
  // Text that already fits is returned unchanged, without a mark.
  if (terminal_columns(safe_text) <= columns) return std::string(safe_text);
  const std::size_t mark_columns = terminal_columns(cut_mark);
  // With 2 columns and "[cut]" (5 columns), the mark is dropped and the room stays 2, giving "ab".
  const bool marked = mark_columns <= columns;
  const std::size_t room = marked ? columns - mark_columns : columns;
  std::string out;
  std::size_t used = 0;
  while (!safe_text.empty()) {
    const Decoded d = decode_one(safe_text);
    const std::size_t size = d.size == 0 ? 1 : d.size;
    const std::size_t width = columns_of(d);
    // The loop stops at the first character that would overflow, so a wide character is never
    // split. A zero-width mark after a fitting letter still passes, so it stays with that letter.
    if (used + width > room) break;
    out.append(safe_text.substr(0, size));
    used += width;
    safe_text.remove_prefix(size);
  }
  if (marked) out.append(cut_mark);
  return out;
}

}  // namespace kvostats

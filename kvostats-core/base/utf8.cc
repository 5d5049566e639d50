/*
 * Validation and lossy decoding share valid_sequence, which checks one sequence from its lead byte
 * and reports the length of a bad run. The other functions assume valid input and walk it with
 * decode_at or previous_char_start, or by spotting lead bytes (any byte but 10xxxxxx). ASCII
 * stretches are scanned eight bytes at a time by testing the high bit of each byte in a 64-bit
 * word. Lower-casing beyond ASCII goes through a C.UTF-8 locale made once.
 */
#include "kvostats-core/base/utf8.h"

#include <locale.h>
#include <wctype.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace kvostats {
namespace {

// Length of the valid sequence starting at `i`, or 0 when it is invalid; sets
// `bad_len` to the length of the maximal invalid subpart and `truncated` when
// the sequence is a valid prefix cut off by the end of the input.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& bad_len, bool& truncated) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  truncated = false;
  bad_len = 1;
  // ASCII: a single valid byte.
  if (b0 < 0x80) return 1;
  std::size_t need;
  // Only the second byte's range depends on the lead byte; later bytes always span 0x80 to 0xBF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    // 0xE0 needs a second byte of at least 0xA0, ruling out overlong three-byte forms, and 0xED
    // stops at 0x9F, ruling out surrogate code points.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    // 0xF0 from 0x90 rules out overlong four-byte forms; 0xF4 up to 0x8F keeps the code point at
    // most U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes, 0xC0, 0xC1 and 0xF5 to 0xFF cannot start a sequence: a bad run of one
    // byte.
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= s.size()) {
      truncated = true;
      bad_len = k;
      return 0;
    }
    const unsigned char b = byte(i + k);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) {
      // The lead and the good continuation bytes make up the bad run: E2 82 41 gives 2, and the 41
      // is then read again as its own character.
      bad_len = k;
      return 0;
    }
  }
  return need;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes the character of valid UTF-8 starting at `i`; sets `len`.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  // Reads up to three bytes past i with no bounds or range checks, so the input must be valid
  // UTF-8.
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k])); };
  const char32_t b0 = b(i);
  if (b0 < 0x80) { len = 1; return b0; }
  // C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  if (b0 < 0xE0) { len = 2; return ((b0 & 0x1F) << 6) | (b(i + 1) & 0x3F); }
  if (b0 < 0xF0) { len = 3; return ((b0 & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F); }
  len = 4;
  return ((b0 & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
}

// Start of the character that ends right before `end`.
std::size_t previous_char_start(std::string_view s, std::size_t end) {
  // end must be above 0; the walk back over continuation bytes stops at the lead byte.
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

locale_t utf8_locale() {
  // Made once on first use and kept for the life of the process; nullptr when the system lacks the
  // locale.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

// Index of the first byte at or after `i` that is not ASCII (or the end).
static std::size_t skip_ascii(std::string_view s, std::size_t i) {
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
  while (i + 8 <= s.size()) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, sizeof word);
    // A nonzero result means some byte of the word has its high bit set, so the ASCII run ends
    // inside this word.
    if ((word & HIGH_BITS) != 0) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

std::optional<std::string> utf8_problem(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      i = skip_ascii(bytes, i);
      continue;
    }
    std::size_t bad_len;
    bool truncated;
    const std::size_t len = valid_sequence(bytes, i, bad_len, truncated);
    if (len == 0) {
      if (truncated) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      return "invalid utf-8 sequence of " + std::to_string(bad_len) + " bytes from index " +
             std::to_string(i);
    }
    i += len;
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad_len;
    bool truncated;
    const std::size_t len = valid_sequence(bytes, i, bad_len, truncated);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Skips only the bad run, so the byte that ended it is decoded afresh: "b\xe2\x82c" keeps
      // the c after one U+FFFD.
      i += bad_len;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text is longer than max_bytes, so text[max_bytes] exists; walking back over continuation bytes
  // reaches a lead byte: "ab\xc3\xa9cd" with 3 stops at 2.
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string_view utf8_first_chars(std::string_view text, std::size_t count) {
  // Every character takes at least one byte.
  if (count >= text.size()) return text;
  std::size_t i = 0;
  // A run of ASCII, eight bytes at a time: each byte is a character.
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
  // count >= 8 keeps a whole word from running past the cut.
  while (count >= 8 && i + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if ((word & HIGH_BITS) != 0) break;
    i += 8;
    count -= 8;
  }
  for (; i < text.size(); ++i) {
    const bool starts_char = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    // count-- tests the old value, so the cut falls before the lead of character count+1: the
    // mixed test text with 2 returns 3 bytes.
    if (starts_char && count-- == 0) return text.substr(0, i);
  }
  return text;
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len;
    if (!is_white_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  std::size_t end = text.size();
  // end > begin keeps the two scans from crossing, so text made only of white space gives an empty
  // view.
  while (end > begin) {
    const std::size_t start = previous_char_start(text, end);
    std::size_t len;
    if (!is_white_space(decode_at(text, start, len))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_white_space(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t field_start = 0;
  bool in_field = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len;
    const bool space = is_white_space(decode_at(text, i, len));
    // A field closes at the first white space after it and opens at the first character that is
    // not white space, so a run of white space gives no empty field.
    if (space && in_field) fields.push_back(text.substr(field_start, i - field_start));
    if (!space && !in_field) field_start = i;
    in_field = !space;
    i += len;
  }
  if (in_field) fields.push_back(text.substr(field_start));
  return fields;
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len;
    const char32_t c = decode_at(text, i, len);
    i += len;
    if (c < 0x80) {
      // ASCII is mapped by hand, so it never needs the locale.
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    } else if (c == 0x130) {
      out += "i\xCC\x87";  // LATIN CAPITAL LETTER I WITH DOT ABOVE: the one multi-character mapping
    } else {
      const locale_t loc = utf8_locale();
      const char32_t lower =
          loc != nullptr ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)) : c;
      append_utf8(out, lower);
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+E9: 0xC0 | 0x03 = C3, then 0x80 | 0x29 = A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  // Counts every byte that is not 10xxxxxx, one lead byte per code point.
  for (const char ch : text) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  return n;
}

}  // namespace kvostats

#include "kvostats-cli/bin/kvo_read_snapshot/escape_control_chars.h"

#include <cstdint>
#include <cstring>

namespace kvostats {
namespace {

void append_hex_byte(std::string& out, unsigned char byte) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  out += "\\x";
  out += DIGITS[byte >> 4];
  out += DIGITS[byte & 0x0F];
}

// Index of the first byte at or after `i` that may begin a control
// character (below 0x20, 0x7F, or 0xC2, the lead byte of U+0080..U+009F), or
// the end; eight bytes at a time, since most text holds none.
std::size_t skip_plain(std::string_view text, std::size_t i) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t v) { return ((v - ONES) & ~v & HIGH) != 0; };
  while (i + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    // A byte below 0x20 keeps no bit of 0xE0 (bytes of 0x80 and up always do).
    if (has_zero(word & (0xE0 * ONES)) || has_zero(word ^ (0x7F * ONES)) || has_zero(word ^ (0xC2 * ONES))) break;
    i += 8;
  }
  return i;
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
  std::size_t plain_start = 0;
  for (std::size_t i = skip_plain(text, 0); i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t control_bytes = 0;
    if (byte < 0x20 || byte == 0x7F) {
      control_bytes = 1;
    } else if (byte == 0xC2 && i + 1 < text.size()) {
      // U+0080..U+009F are encoded as C2 80..C2 9F.
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) control_bytes = 2;
    }
    if (control_bytes == 0) {
      i = skip_plain(text, i + 1);
      continue;
    }
    out.append(text.substr(plain_start, i - plain_start));
    for (std::size_t k = 0; k < control_bytes; ++k) {
      append_hex_byte(out, static_cast<unsigned char>(text[i + k]));
    }
    i += control_bytes;
    plain_start = i;
  }
  out.append(text.substr(plain_start));
}

bool write_escaped(PieceWriter& out, std::string_view text) {
  while (text.size() > PieceWriter::PIECE_SIZE) {
    std::size_t cut = PieceWriter::PIECE_SIZE;
    // Never between the two bytes of a C1 control (C2 80..C2 9F).
    if (static_cast<unsigned char>(text[cut - 1]) == 0xC2) --cut;
    append_escaped(out.text(), text.substr(0, cut));
    text.remove_prefix(cut);
    if (!out.checkpoint()) return false;
  }
  append_escaped(out.text(), text);
  return true;
}

std::string escape_control_chars(std::string_view text) {
  std::string out;
  append_escaped(out, text);
  return out;
}

}  // namespace kvostats

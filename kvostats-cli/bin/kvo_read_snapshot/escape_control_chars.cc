#include "kvostats-cli/bin/kvo_read_snapshot/escape_control_chars.h"

namespace kvostats {
namespace {

void append_hex_byte(std::string& out, unsigned char byte) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  out += "\\x";
  out += DIGITS[byte >> 4];
  out += DIGITS[byte & 0x0F];
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
  std::size_t plain_start = 0;
  for (std::size_t i = 0; i < text.size();) {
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
      ++i;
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

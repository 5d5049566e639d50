// UTF-8 text handling shared by both programs: strict validation with the
// decoder's description of the first bad sequence, lossy decoding (U+FFFD for
// every invalid sequence), cutting on character boundaries, Unicode white
// space trimming and lower-casing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvostats {

/// Describes the first invalid sequence of `bytes`, or nothing when the bytes
/// are valid UTF-8: "invalid utf-8 sequence of <n> bytes from index <i>" or,
/// for a sequence cut off by the end, "incomplete utf-8 byte sequence from index <i>".
std::optional<std::string> utf8_problem(std::string_view bytes);

inline bool is_valid_utf8(std::string_view bytes) { return !utf8_problem(bytes).has_value(); }

/// `bytes` with every invalid sequence (each maximal invalid subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

/// The longest prefix of `text` of at most `max_bytes` bytes that does not end
/// inside a character. `text` must be valid UTF-8.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

/// The first `count` characters of `text`, or all of it when it has no more.
/// Characters are counted by their first bytes, so on valid UTF-8 the cut
/// never falls inside a character.
std::string_view utf8_first_chars(std::string_view text, std::size_t count);

/// `text` without leading and trailing characters of the Unicode White_Space
/// property. `text` must be valid UTF-8.
std::string_view trim_unicode(std::string_view text);

/// The fields of `text` separated by runs of Unicode White_Space, without
/// empty fields. `text` must be valid UTF-8.
std::vector<std::string_view> split_unicode_white_space(std::string_view text);

/// Full Unicode lower-case mapping of valid UTF-8 text.
std::string unicode_lower(std::string_view text);

/// Appends the UTF-8 encoding of the code point `c`.
void append_utf8(std::string& out, char32_t c);

/// Number of code points of valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

}  // namespace kvostats

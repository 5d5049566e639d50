// Text from the data made fit for a terminal, one rule for both programs.
// User names, domains, reseller entries, commands and queries come from files,
// the control panel and the monitored accounts, so they may hold controls that
// move the cursor or change colours, bidirectional overrides that reorder what
// follows, or invisible characters that hide or join text; all of those are
// shown as visible escapes. Widths are counted in terminal columns from
// utf8proc's Unicode tables, the same in every locale (cron and systemd run
// programs in the C locale), so that a table stays aligned.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kvostats {

/// The mark that ends a text cut to fit its column: one column wide.
inline constexpr std::string_view ELLIPSIS = "\u2026";

/// `text` with escapes for what a terminal must not be handed raw:
/// - line feed, tab and carriage return as "\n", "\t", "\r"; any other control
///   character (C0, DEL, C1) as "\x" and two lower-case hexadecimal digits of
///   its code point ("\x1b", "\x7f", "\x9b");
/// - every byte that is not part of valid UTF-8 as "\xNN";
/// - every format character (Unicode category Cf: bidirectional controls such
///   as U+202E and U+2066, zero-width spaces and joiners U+200B..U+200D, U+FEFF,
///   U+2060..U+2064, the soft hyphen U+00AD, tags) and the line and paragraph
///   separators U+2028 and U+2029 as "\u" and four lower-case hexadecimal
///   digits ("\u202e"), or "\U" and eight beyond U+FFFF ("\U000e0001").
/// A backslash stays as it is. Everything else passes unchanged.
std::string escape_for_terminal(std::string_view text);

/// Terminal columns of escaped text: two for East Asian wide and fullwidth
/// characters and for emoji, none for combining marks, one for the others.
std::size_t terminal_columns(std::string_view safe_text);

/// Escaped text cut to at most `columns`, ending with `cut_mark` (escaped text
/// itself) when it had to be cut. A wide character is never half shown, and
/// the result is never wider than `columns`: when the mark alone is wider,
/// the text is cut without it.
std::string fit_terminal_columns(std::string_view safe_text, std::size_t columns,
                                 std::string_view cut_mark = ELLIPSIS);

}  // namespace kvostats

// Text from the report made fit for a terminal. User names, domains and
// reseller entries come from files and the control panel, so they may hold
// control characters or bidirectional overrides that would move the cursor,
// change colours or reorder what follows; those are shown as visible escapes.
// Widths are counted in terminal columns, so that a table stays aligned.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kvostats {

/// `text` with every control character (C0, DEL, C1) and bidirectional
/// formatting character written as an escape ("\n", "\t", "\x1b", "\u202e")
/// and every byte that is not UTF-8 as "\xNN"; a backslash stays as it is.
std::string terminal_safe(std::string_view text);

/// Terminal columns of terminal-safe text: two for East Asian wide and
/// emoji characters, none for combining marks, one for the others.
std::size_t text_columns(std::string_view safe_text);

/// Terminal-safe text cut to at most `columns` (at least 1), ending with "~"
/// when it had to be cut.
std::string fit_columns(std::string_view safe_text, std::size_t columns);

}  // namespace kvostats

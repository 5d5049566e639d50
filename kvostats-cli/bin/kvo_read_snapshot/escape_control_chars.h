// Snapshot texts come from the monitored accounts (process command lines, SQL,
// request paths) and may carry terminal escapes; before the text report prints
// one, every control character is shown as the hexadecimal of its bytes.
#pragma once

#include <string>
#include <string_view>

#include "kvostats-core/base/piece_writer.h"

namespace kvostats {

/// `text` with every character below U+0020 or from U+007F to U+009F replaced
/// by "\x" and two lower-case hexadecimal digits per UTF-8 byte (U+001B as
/// "\x1b", U+0085 as "\xc2\x85"). Other characters pass unchanged.
std::string escape_control_chars(std::string_view text);

/// Appends `escape_control_chars(text)` to `out` without a temporary.
void append_escaped(std::string& out, std::string_view text);

/// Writes the escaped `text` into `out`, a long text in pieces cut between
/// characters of interest; false once `out` has stopped taking text.
bool write_escaped(PieceWriter& out, std::string_view text);

}  // namespace kvostats

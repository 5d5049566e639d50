// The one JSON writer of both programs. Members come out in the order the value
// model keeps them (ascending byte order of names); strings escape the quotation
// mark, the backslash and every character below U+0020; doubles take the
// shortest form that reads back, integral ones with a fraction of zero (5.0),
// and a non-finite double is written as null. A value can also be written in
// pieces, so that its text is never held whole.
#pragma once

#include <cstddef>
#include <string>

#include "kvostats-core/base/json_value.h"
#include "kvostats-core/base/piece_writer.h"

namespace kvostats::json {

enum class Layout { Pretty, Compact };

/// Appends `value` in `layout` to `out` (no trailing line feed).
void write(std::string& out, const Value& value, Layout layout);

/// Writes `value` in `layout` into `out` as it would stand at nesting `depth`
/// of a pretty document (its inner lines indented from there). Returns false,
/// having stopped at once, when `out` has failed to deliver a piece.
bool write(PieceWriter& out, const Value& value, Layout layout, std::size_t depth = 0);

/// `value` in `layout` followed by one line feed: a whole output document.
std::string document(const Value& value, Layout layout);

/// Appends `s` as a JSON string literal.
void write_string(std::string& out, std::string_view s);

/// Appends a double as described above.
void write_double(std::string& out, double d);

}  // namespace kvostats::json

/*
 * Advances a TrimmedLines iterator by one trimmed line.
 */
#include "kvostats-core/base/trimmed_lines.h"

#include "kvostats-core/base/utf8.h"

namespace kvostats {

TrimmedLines::Iterator& TrimmedLines::Iterator::operator++() {
  if (rest_.empty()) {
    done_ = true;
    return *this;
  }
  const std::size_t end = rest_.find('\n');
  line_ = trim_unicode(rest_.substr(0, end));
  // Drops the line with its line feed; a last line without one empties rest_.
  rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
  return *this;
}

}  // namespace kvostats

/*
 * Escapes label text, after a lossy UTF-8 repair, so it cannot close its quotes or end its line.
 */
#include "kvostats-cli/common/openmetrics_label.h"

#include "kvostats-core/base/utf8.h"

namespace kvostats {

std::string openmetrics_label_value(std::string_view text) {
  std::string out;
  // The repair comes first, so the escaping runs over valid UTF-8.
  for (const char c : utf8_lossy(text)) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace kvostats

#include "kvostats-cli/bin/kvo_read_snapshot/unit_number.h"

#include <charconv>
#include <cmath>

namespace kvostats {
namespace {

bool all_digits(std::string_view part) {
  if (part.empty()) return false;
  for (const char c : part) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// KiB in one of the binary unit named by `letter`, or 0 for no such unit.
double kib_per_unit(char letter) {
  switch (letter) {
    case 'K': case 'k': return 1.0;
    case 'M': case 'm': return 1024.0;
    case 'G': case 'g': return 1024.0 * 1024;
    case 'T': case 't': return 1024.0 * 1024 * 1024;
    case 'P': case 'p': return 1024.0 * 1024 * 1024 * 1024;
    default: return 0;
  }
}

// The scale of a unit suffix: 1 for none or "%", KiB for the binary units,
// nothing for anything else.
std::optional<double> scale_of(std::string_view unit) {
  if (unit.empty() || unit == "%") return 1.0;
  const double kib = kib_per_unit(unit[0]);
  if (kib == 0) return std::nullopt;
  const std::string_view rest = unit.substr(1);
  if (rest.empty() || rest == "B" || rest == "iB") return kib;
  return std::nullopt;
}

}  // namespace

std::optional<double> unit_number(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
  const std::string_view number = text.substr(0, end);
  const std::size_t point = number.find('.');
  const std::string_view whole = number.substr(0, point);
  if (!all_digits(whole) || (point != std::string_view::npos && !all_digits(number.substr(point + 1)))) {
    return std::nullopt;
  }
  const auto scale = scale_of(text.substr(end));
  if (!scale) return std::nullopt;
  double value = 0;
  const auto [stop, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || stop != number.data() + number.size()) return std::nullopt;
  value *= *scale;
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace kvostats

#include "kvostats-cli/bin/novix_top/scaled_number.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kvostats {
namespace {

constexpr std::string_view SUFFIXES = "kMGTPE";

std::string fixed(double value, int decimals) {
  char buf[64];
  (void)std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

// `magnitude` (at least 0) with three significant digits and at most two
// decimals, or nothing when it rounds to 1000 or more.
bool three_digits(double magnitude, std::string& out) {
  for (const auto& [decimals, below] : {std::pair{2, 10.0}, std::pair{1, 100.0}, std::pair{0, 1000.0}}) {
    std::string text = fixed(magnitude, decimals);
    // The test is on the rounded text, so that 9.995 becomes "10.0", not "10.00".
    if (std::strtod(text.c_str(), nullptr) < below) {
      out = std::move(text);
      return true;
    }
  }
  return false;
}

std::string unsigned_scaled(double magnitude, double base) {
  std::string digits;
  if (magnitude == std::trunc(magnitude) && magnitude < 1000) return fixed(magnitude, 0);
  if (three_digits(magnitude, digits)) return digits;
  double scaled = magnitude;
  for (const char suffix : SUFFIXES) {
    scaled /= base;
    if (three_digits(scaled, digits)) return digits + suffix;
  }
  char buf[32];
  (void)std::snprintf(buf, sizeof buf, "%.2e", magnitude);
  return buf;
}

}  // namespace

std::string scaled_number(double value, ScaleBase base) {
  if (!std::isfinite(value)) return "?";
  const std::string text = unsigned_scaled(std::fabs(value), static_cast<double>(base));
  // A negative number that rounds to zero is written as zero.
  const bool zero = text.find_first_not_of("0.") == std::string::npos;
  return value < 0 && !zero ? "-" + text : text;
}

}  // namespace kvostats

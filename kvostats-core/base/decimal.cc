/*
 * Turns strict decimal text into 64-bit integers, returning nullopt on any rejection. parse_digits
 * runs the digit loop against a caller's upper bound. parse_unsigned strips one "+" first, and
 * parse_signed strips one sign and maps the magnitude back to a signed value.
 */
#include "kvostats-core/base/decimal.h"

namespace kvostats {

std::optional<std::uint64_t> parse_digits(std::string_view text, std::uint64_t max) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying so nothing wraps: with max 255 and value 25, digit 6 gives
    // (249)/10 = 24 < 25 and is rejected, while digit 5 gives 25 and yields 255.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return parse_digits(text, max);
}

std::optional<std::int64_t> parse_signed(std::string_view text, std::int64_t min, std::int64_t max) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Magnitude limit of the sign's side: up to 2^63 for negative numbers.
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(-(min + 1)) + 1
                                       : static_cast<std::uint64_t>(max < 0 ? 0 : max);
  if (negative && min >= 0) return std::nullopt;
  const auto magnitude = parse_digits(text, limit);
  if (!magnitude) return std::nullopt;
  if (!negative) return static_cast<std::int64_t>(*magnitude);
  // Subtracting one before negating keeps a magnitude of 2^63 in range: -(2^63-1)-1 is INT64_MIN.
  const std::int64_t value = *magnitude == 0 ? 0 : -static_cast<std::int64_t>(*magnitude - 1) - 1;
  if (value > max) return std::nullopt;
  return value;
}

}  // namespace kvostats

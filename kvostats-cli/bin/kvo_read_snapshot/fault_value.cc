/*
 * Turns a fault value into the number it stands for and keeps a fault's largest hit. A text is
 * first checked by shape and only then handed to from_chars. FaultPeak offer and merge both
 * compare by that number and keep the value as written.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/fault_value.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace kvostats {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits from `i` on; returns how many.
std::size_t skip_digits(std::string_view s, std::size_t& i) {
  const std::size_t start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  return i - start;
}

// The shape of a decimal number, checked first because from_chars would also
// take "inf", "nan" and hexadecimal forms.
bool looks_decimal(std::string_view s) {
  // For example, "1e3" has one digit and a whole exponent; ".5" gets its digit from the fraction;
  // "." and "1e" fail.
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = skip_digits(s, i);
  if (i < s.size() && s[i] == '.') {
    ++i;
    digits += skip_digits(s, i);
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (skip_digits(s, i) == 0) return false;
  }
  return i == s.size();
}

std::optional<double> text_number(std::string_view s) {
  if (s.size() > FAULT_TEXT_CAP || !looks_decimal(s)) return std::nullopt;
  // The plus sign is dropped only after the shape check, so "+-1" is already refused.
  if (s.front() == '+') s.remove_prefix(1);  // from_chars takes no plus sign
  double value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  // A text beyond a double's range such as "1e400" fails here, as from_chars reports it out of
  // range.
  if (error != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> fault_number(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::Bool: return value.as_bool() ? 1.0 : 0.0;
    case json::Kind::UInt:
    case json::Kind::Int:
    case json::Kind::Double: return value.to_double();
    case json::Kind::String: return text_number(value.as_string());
    default: return std::nullopt;
  }
}

bool fault_hit(const json::Value& value) {
  const auto number = fault_number(value);
  return number && *number != 0;
}

void FaultPeak::offer(const json::Value& value) {
  const auto number = fault_number(value);
  if (!number || *number == 0) return;
  // Of equal numbers the one kept first stays.
  if (number_ && *number <= *number_) return;
  number_ = number;
  value_ = value;
}

void FaultPeak::merge(const FaultPeak& other) {
  // An empty other changes nothing; the other's value is taken only when strictly larger.
  if (other.number_ && (!number_ || *other.number_ > *number_)) {
    number_ = other.number_;
    value_ = other.value_;
  }
}

}  // namespace kvostats

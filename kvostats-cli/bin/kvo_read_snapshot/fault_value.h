// Whether a snapshot's fault value means the account hit that limit, and the
// number a value stands for when a fault's largest value is ranked. The
// collector writes a figure for every fault it checks, zero included, so only
// a value that says "hit" may count: a number other than 0, true, or a text
// that reads as a non-zero number.
#pragma once

#include <cstddef>
#include <optional>

#include "kvostats-core/base/json_value.h"

namespace kvostats {

/// Texts longer than this are not read as numbers: no collector writes a
/// figure that long, and the cap keeps a fault's kept value small.
inline constexpr std::size_t FAULT_TEXT_CAP = 64;

/// The number a fault value stands for: a number as it is, true as 1, false
/// as 0, or a text of at most FAULT_TEXT_CAP bytes that reads as a decimal
/// number (an optional sign, digits with an optional fraction, an optional
/// exponent: "12", "-0.5", "1e3", ".5"; no blanks, hex, inf or nan, nothing
/// beyond a double's range). Nothing for null, arrays, objects and other texts.
std::optional<double> fault_number(const json::Value& value);

/// Hit: a number other than 0, true, or a text that reads as a non-zero number.
/// Not hit: 0, 0.0, "0", false, null, "", "abc", arrays and objects.
bool fault_hit(const json::Value& value);

/// A fault's largest value over the snapshots in which it was hit, kept as
/// written (3, "12", true), compared by `fault_number`.
class FaultPeak {
 public:
  /// Keeps `value` when it is a hit and its number is larger than the one
  /// kept; of equal numbers the first offered stays.
  void offer(const json::Value& value);
  /// The same for the peak of another part of the store, so parts fold in any order
  /// to the same number (of equal numbers, the one of `this` stays).
  void merge(const FaultPeak& other);

  bool empty() const { return !number_.has_value(); }
  /// The value as written; null while empty.
  const json::Value& value() const { return value_; }
  /// Its number; nothing while empty.
  std::optional<double> number() const { return number_; }

 private:
  json::Value value_;
  std::optional<double> number_;
};

}  // namespace kvostats

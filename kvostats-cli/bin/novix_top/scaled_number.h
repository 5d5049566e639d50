// Numbers of the table written short, as top writes them: three significant
// digits and a unit suffix, so that a figure beside its limit stays within its
// column (332M/1.00G rather than 332412754/1073741824). Memory scales by 1024,
// rates and counts by 1000.
#pragma once

#include <string>

namespace kvostats {

/// The step between two suffixes: 1000 for CPU, I/O rates and counts, 1024 for bytes of memory.
enum class ScaleBase : unsigned { Decimal = 1000, Binary = 1024 };

/// `value` written in at most four digits and a suffix:
/// - below 999.5, a whole number as it is ("0", "5", "999") and any other with
///   three significant digits and at most two decimals ("12.5", "1.50", "0.50");
/// - from there on, divided by the base until it rounds below 1000, with
///   three significant digits (two below 1) and the suffix k, M, G, T, P or E:
///   "1.00k", "12.3k", "332M" ("0.98k" for 1000 at base 1024);
/// - past 999E, in exponent form ("1.00e+21");
/// - a negative number with a leading "-", unless it rounds to zero;
///   NaN and infinities as "?".
/// Rounding is to nearest, so 999.5 is "1.00k" and 9995 is "10.0k".
std::string scaled_number(double value, ScaleBase base);

}  // namespace kvostats

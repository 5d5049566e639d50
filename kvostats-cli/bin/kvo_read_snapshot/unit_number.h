// CPU and MEM texts of a snapshot's processes read as numbers for ranking,
// while the text itself is what is shown. Collectors write them as ps and top
// do: plain ("97.5", "210"), as a percentage ("12%"), or with a binary unit
// ("547M", "1.5G", "2048K").
#pragma once

#include <optional>
#include <string_view>

namespace kvostats {

/// The figure `text` stands for: decimal digits with an optional fraction
/// ("12", "0.5"), then at most one unit:
/// - none: the number as written (a plain MEM figure is KiB, as ps's RSS and
///   top's RES print it; a plain CPU figure is percent);
/// - "%": the number as written;
/// - "K", "M", "G", "T" or "P" in either case, optionally followed by "B" or
///   "iB": powers of 1024 counted in KiB, so "2048K", "2M" and "2MiB" all read
///   as 2048 and "1.5G" as 1572864.
/// Nothing for anything else: a sign, an exponent, blanks, "1.", ".5", "inf",
/// "0x10", an empty text, or another unit.
std::optional<double> unit_number(std::string_view text);

}  // namespace kvostats

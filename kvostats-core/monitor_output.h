// The text that the quellor's usage monitor prints with "-c": one heading
// line, then one line per user with at least five fields separated by white
// space: user name, CPU, READ, WRITE and restriction. CPU, READ and WRITE
// may hold two figures separated by "/" (the first is taken when it is above
// zero, else the second); READ and WRITE may carry a K, M or G unit.
// Malformed figures count as 0; lines with fewer than five fields are skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kvostats-core/quellor_usage.h"

namespace kvostats {

/// One user's figures from one line of the monitor's output.
struct MonitorLine {
  std::string_view user;
  DbQuellorStats stats;
};

/// A whole decimal floating-point number (an optional sign, digits with an
/// optional fraction and exponent), or nothing.
std::optional<double> parse_decimal_float(std::string_view text);

/// A size: a decimal number, or a number followed by one unit letter, K or k
/// (1024), M or m (1048576), G or g (1073741824). Anything else is 0.
double parse_size(std::string_view text);

/// The figures of one data line, or nothing when it has fewer than five fields.
/// `line` must be valid UTF-8.
std::optional<MonitorLine> parse_monitor_line(std::string_view line);

/// Merges one line's figures under its user name: a user not yet in `usage`
/// starts from the defaults, and the line replaces the user's four values
/// only when its cpu or its io is greater than the user's.
void merge_monitor_line(UsageMap& usage, const MonitorLine& line);

/// Merges every data line of the monitor's output (valid UTF-8), in order,
/// skipping the heading line.
void merge_monitor_output(UsageMap& usage, std::string_view text);

}  // namespace kvostats

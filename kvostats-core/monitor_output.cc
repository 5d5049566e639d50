/*
 * Turns the usage monitor's text output into per-user figures and folds them into a UsageMap.
 * merge_monitor_output skips the first line and hands each later trimmed line to
 * parse_monitor_line. That function splits the line on Unicode white space and converts fields 1
 * to 4 into cpu, io and the restriction. merge_monitor_line then keeps, for each user, the whole
 * line with the larger cpu or io. The figure helpers never fail: anything unparsable becomes 0.
 */
#include "kvostats-core/monitor_output.h"

#include <charconv>
#include <cstdlib>
#include <vector>

#include "kvostats-core/base/decimal.h"
#include "kvostats-core/base/trimmed_lines.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_digits(std::string_view s, std::size_t i) {
  while (i < s.size() && is_digit(s[i])) ++i;
  return i;
}

// [+-]? (digits ('.' digits*)? | '.' digits) ([eE] [+-]? digits)?
bool is_decimal_float(std::string_view s) {
  // Only matches the whole string; a trailing character after a valid number makes it fail at the
  // final check.
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t int_end = skip_digits(s, i);
  bool digits = int_end > i;
  i = int_end;
  if (i < s.size() && s[i] == '.') {
    const std::size_t frac_end = skip_digits(s, i + 1);
    // Either side of the point may supply the required digits, so ".5" and "5." pass but "." alone
    // does not.
    digits = digits || frac_end > i + 1;
    i = frac_end;
  }
  if (!digits) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t exp_end = skip_digits(s, i);
    // An "e" must be followed by at least one digit; "1e" is rejected.
    if (exp_end == i) return false;
    i = exp_end;
  }
  return i == s.size();
}

// The figure of a "first/second" field: the first when above zero, else the second.
double first_positive(double first, double second) { return first > 0 ? first : second; }

// The two first pieces of a field split at "/"; a missing second piece is nothing.
std::pair<std::string_view, std::optional<std::string_view>> two_pieces(std::string_view field) {
  // Pieces after the second "/" are dropped. For example, "x/5/9" gives "x" and "5".
  const std::size_t slash = field.find('/');
  if (slash == std::string_view::npos) return {field, std::nullopt};
  std::string_view rest = field.substr(slash + 1);
  return {field.substr(0, slash), rest.substr(0, rest.find('/'))};
}

double cpu_figure(std::string_view field) {
  const auto [first, second] = two_pieces(field);
  const double a = parse_decimal_float(first).value_or(0);
  const double b = second ? parse_decimal_float(*second).value_or(0) : 0;
  // For "x/5", "x" parses to nothing and counts as 0, so the second figure 5 is taken.
  return first_positive(a, b);
}

double size_figure(std::string_view field) {
  const auto [first, second] = two_pieces(field);
  // "0/1K" gives 0 for the first piece, so the second, 1024, is the result. A field with no "/"
  // compares against 0.
  return first_positive(parse_size(first), parse_size(second.value_or("0")));
}

void set_restriction(std::string_view field, DbQuellorStats& stats) {
  if (field == "-") {
    stats.cause_of_restrict = "-";
    stats.time_of_restrict = 0;
    return;
  }
  // The words are tried in this order, so "cpu/read/12x" is "cpu" and "read/write/-42" is "read".
  if (field.find("cpu") != std::string_view::npos) {
    stats.cause_of_restrict = "cpu";
  } else if (field.find("read") != std::string_view::npos) {
    stats.cause_of_restrict = "read";
  } else if (field.find("write") != std::string_view::npos) {
    stats.cause_of_restrict = "write";
  } else {
    stats.cause_of_restrict = "unknown";
  }
  const std::size_t slash = field.rfind('/');
  const std::string_view time = slash == std::string_view::npos ? field : field.substr(slash + 1);
  // The time is the text after the last "/", or the whole field without one. When parse_signed
  // gives nothing, as for "12x" or "cpu", the time is 0.
  stats.time_of_restrict = parse_signed(time).value_or(0);
}

}  // namespace

std::optional<double> parse_decimal_float(std::string_view text) {
  if (!is_decimal_float(text)) return std::nullopt;
  // std::from_chars does not accept a leading '+', so it is removed after the grammar check has
  // accepted it.
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports out-of-range without a usable value, so strtod is used to get the saturated
  // result, for example infinity for "1e400".
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: infinity, or zero for tiny magnitudes.
    return std::strtod(std::string(text).c_str(), nullptr);
  }
  return value;
}

double parse_size(std::string_view text) {
  if (text.empty()) return 0;
  // A plain number is tried first, so a unit letter is only looked for when the whole text is not
  // a number.
  if (const auto whole = parse_decimal_float(text)) return *whole;
  double unit = 0;
  switch (text.back()) {
    case 'K': case 'k': unit = 1024.0; break;
    case 'M': case 'm': unit = 1048576.0; break;
    case 'G': case 'g': unit = 1073741824.0; break;
    default: return 0;
  }
  const auto number = parse_decimal_float(text.substr(0, text.size() - 1));
  // The number before the unit must itself be a full decimal: "1KK" and "K" give 0, and "2.5k"
  // gives 2.5 × 1024 = 2560.
  return number ? *number * unit : 0;
}

std::optional<MonitorLine> parse_monitor_line(std::string_view line) {
  const std::vector<std::string_view> fields = split_unicode_white_space(line);
  // Fields past the fifth are ignored.
  if (fields.size() < 5) return std::nullopt;
  MonitorLine out;
  out.user = fields[0];
  out.stats.cpu = cpu_figure(fields[1]);
  // For example, READ "10K/0" is 10240 and WRITE "1M/2M" is 1048576, so io is 1058816.
  out.stats.io = size_figure(fields[2]) + size_figure(fields[3]);
  set_restriction(fields[4], out.stats);
  return out;
}

void merge_monitor_line(UsageMap& usage, const MonitorLine& line) {
  // try_emplace inserts a default entry for a new user, so a line with nothing above zero still
  // leaves the user with the defaults.
  DbQuellorStats& entry = usage.try_emplace(std::string(line.user)).first->second;
  // The whole entry is replaced, cause and time included. For example, kept {50, 100} against a
  // line of {10, 200} is replaced because io 200 > 100, while against {10, 50} it stays.
  if (line.stats.cpu > entry.cpu || line.stats.io > entry.io) entry = line.stats;
}

void merge_monitor_output(UsageMap& usage, std::string_view text) {
  bool heading = true;
  // Trimming a line changes none of its white-space separated fields.
  for (const std::string_view line : TrimmedLines(text)) {
    // Only the first trimmed line is dropped, whatever it holds; a text with a single line adds
    // nothing.
    if (heading) {
      heading = false;
      continue;
    }
    if (const auto parsed = parse_monitor_line(line)) merge_monitor_line(usage, *parsed);
  }
}

}  // namespace kvostats

/*
 * Turns key=value text into a StatsConfig that starts from the defaults. parse_stats_config first
 * repairs invalid UTF-8, then walks the trimmed lines. For each line it records the pair in `raw`,
 * finds the key in the SETTINGS table, and runs that key's setter, which converts the value and
 * returns false when it refuses it. apply_setting turns a refusal into the one error of the parse.
 * Once every line is applied, check_positive_settings rejects zero intervals. read_stats_config
 * wraps all of this and drops any error in favour of the defaults.
 */
#include "kvostats-core/config.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <type_traits>

#include "kvostats-core/base/decimal.h"
#include "kvostats-core/base/events.h"
#include "kvostats-core/base/file_text.h"
#include "kvostats-core/base/trimmed_lines.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

// Target of the warning event that set_log_level emits; the tests expect this exact string.
constexpr std::string_view EVENT_TARGET = "kvostats_core::config";

// Exact, case-sensitive match; callers fold case before calling it.
bool is_one_of(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::ranges::find(words, text) != words.end();
}

// The upper-case form of `value` when that form is all ASCII, else nothing.
// Values are compared with ASCII words only, and besides the ASCII letters
// just these characters upper-case to ASCII: dotless i, long s, sharp s and
// the Latin ligatures.
std::optional<std::string> ascii_upper(std::string_view value) {
  static constexpr std::pair<std::string_view, std::string_view> TO_ASCII[] = {
      {"\xC4\xB1", "I"},       {"\xC5\xBF", "S"},       {"\xC3\x9F", "SS"},
      {"\xEF\xAC\x80", "FF"},  {"\xEF\xAC\x81", "FI"},  {"\xEF\xAC\x82", "FL"},
      {"\xEF\xAC\x83", "FFI"}, {"\xEF\xAC\x84", "FFL"}, {"\xEF\xAC\x85", "ST"},
      {"\xEF\xAC\x86", "ST"},
  };
  std::string upper;
  while (!value.empty()) {
    const char c = value.front();
    // A byte below 0x80 is a whole ASCII character; only a to z shift to upper case, so "yes"
    // becomes "YES" and digits pass through unchanged.
    if (static_cast<unsigned char>(c) < 0x80) {
      upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      value.remove_prefix(1);
      continue;
    }
    // A non-ASCII character must begin with one of the table's byte sequences; any other, such as
    // a two-byte accented letter, makes the whole value unmatched.
    const auto* match = std::ranges::find_if(
        TO_ASCII, [&](const auto& entry) { return value.starts_with(entry.first); });
    if (match == std::end(TO_ASCII)) return std::nullopt;
    upper += match->second;
    // Drops the whole multi-byte sequence just matched, not one byte.
    value.remove_prefix(match->first.size());
  }
  return upper;
}

// A value whose upper form is not all ASCII matches no word, so it counts as neither yes nor no.
bool upper_is_one_of(std::string_view value, std::initializer_list<std::string_view> words) {
  const auto upper = ascii_upper(value);
  return upper && is_one_of(*upper, words);
}

// Only Y, 1, YES and TRUE in any case count; "on" or "2" gives false rather than an error.
bool is_yes_value(std::string_view value) {
  return upper_is_one_of(value, {"Y", "1", "YES", "TRUE"});
}

// A decimal of the field's type: "+" for every type, "-" only for signed ones.
template <typename T>
bool store_decimal(T& field, std::string_view value) {
  using Limits = std::numeric_limits<T>;
  // The bounds come from T, so an out-of-range number fails instead of wrapping: "4294967296" is
  // refused for a uint32_t field, "-0" for any unsigned one.
  if constexpr (std::is_unsigned_v<T>) {
    const auto number = parse_unsigned(value, Limits::max());
    if (!number) return false;
    field = static_cast<T>(*number);
  } else {
    const auto number = parse_signed(value, Limits::min(), Limits::max());
    if (!number) return false;
    field = static_cast<T>(*number);
  }
  return true;
}

// Never fails: an unknown level only warns and falls back to "info", replacing any valid level set
// earlier. A known level is stored lower-cased, so "DEBUG" is kept as "debug".
bool set_log_level(StatsConfig& config, std::string_view value) {
  std::string lower = unicode_lower(value);
  if (is_one_of(lower, {"trace", "debug", "info", "warn", "error"})) {
    config.log_level = std::move(lower);
  } else {
    KVO_EVENT(Level::Warn, EVENT_TARGET,
              "Unknown log_level '" + std::string(value) + "', using default 'info'");
    config.log_level = "info";
  }
  return true;
}

// Case-insensitive, with "postgres" as an alias. Any other name returns false, which apply_setting
// reports as "Unknown db_type".
bool set_db_type(StatsConfig& config, std::string_view value) {
  const std::string lower = unicode_lower(value);
  if (lower == "sqlite") {
    config.db_type = DbType::Sqlite;
  } else if (lower == "mysql") {
    config.db_type = DbType::Mysql;
  } else if (lower == "postgres" || lower == "postgresql") {
    config.db_type = DbType::Postgresql;
  } else {
    return false;
  }
  return true;
}

// Any value other than 1, 0, on or off resets the setting to unset, even after an earlier "on";
// "yes" also leaves it unset.
bool set_litespeed(StatsConfig& config, std::string_view value) {
  const std::string lower = unicode_lower(value);
  if (lower == "1" || lower == "on") {
    config.litespeed = true;
  } else if (lower == "0" || lower == "off") {
    config.litespeed = false;
  } else {
    config.litespeed.reset();
  }
  return true;
}

// Stores the trimmed value verbatim, including an empty value, quotes and a mid-line "#".
template <std::string StatsConfig::*Field>
bool set_text(StatsConfig& config, std::string_view value) {
  config.*Field = value;
  return true;
}

// The deduced member pointer carries the field's type, so store_decimal picks the signed or
// unsigned parse and that type's bounds.
template <auto Field>
bool set_decimal(StatsConfig& config, std::string_view value) {
  return store_decimal(config.*Field, value);
}

// A value that is not a yes-word stores false instead of failing.
template <bool StatsConfig::*Field>
bool set_yes_value(StatsConfig& config, std::string_view value) {
  config.*Field = is_yes_value(value);
  return true;
}

// An empty value keeps the current path. The two keys share this setter, so whichever non-empty
// one comes later wins.
bool set_db_path(StatsConfig& config, std::string_view value) {
  if (!value.empty()) config.db_path = value;
  return true;
}

bool set_server_id(StatsConfig& config, std::string_view value) {
  // Truncates by characters, not bytes: 300 two-byte characters keep 255, which is 510 bytes.
  config.server_id = utf8_first_chars(value, SERVER_ID_MAX_CHARS);
  return true;
}

bool set_snapshots_per_minute(StatsConfig& config, std::string_view value) {
  if (!store_decimal(config.snapshots_per_minute, value)) return false;
  // Raised to at least 1 after a successful parse, so "-5" and "0" both store 1; "-" still fails.
  config.snapshots_per_minute = std::max<std::int64_t>(config.snapshots_per_minute, 1);
  return true;
}

// Parsed into a local so the optional stays unset when the parse fails; "+0" sets it to 0.
bool set_keep_history_days_domain(StatsConfig& config, std::string_view value) {
  std::uint32_t days = 0;
  if (!store_decimal(days, value)) return false;
  config.keep_history_days_domain = days;
  return true;
}

bool set_compresslevel(StatsConfig& config, std::string_view value) {
  if (!store_decimal(config.compresslevel, value)) return false;
  // Clamped only after a full int32 parse: "12" gives 9 and "0" gives 1, while "2147483648" fails
  // before any clamp.
  config.compresslevel = std::clamp(config.compresslevel, 1, 9);
  return true;
}

bool set_normalized_user_cpu(StatsConfig& config, std::string_view value) {
  // Only the listed no-words turn this off; "off" is not among them and leaves it true.
  config.normalized_user_cpu = !upper_is_one_of(value, {"N", "0", "NO", "FALSE"});
  return true;
}

bool set_hide_kvo_more_than_maxuid(StatsConfig& config, std::string_view value) {
  // A wider no-list than normalized_user_cpu, with F and OFF; "disabled" leaves it true.
  config.hide_kvo_more_than_maxuid = !upper_is_one_of(value, {"0", "F", "N", "NO", "OFF", "FALSE"});
  return true;
}

/// Converts and stores one value; false when the setting does not accept it.
using Setter = bool (*)(StatsConfig&, std::string_view);

// Keys match case-sensitively, so "Interval" or "TIMEOUT" finds no entry and is only kept in
// `raw`.
struct Setting {
  std::string_view key;
  Setter set;
};

using C = StatsConfig;
// Aliases point at the same setter, so the last line for any of them wins. Keys absent from this
// table are ignored without error.
const Setting SETTINGS[] = {
    {"connect_string", set_text<&C::connect_string>},
    {"db_name", set_text<&C::db_name>},
    {"db_path", set_db_path},
    {"sqlite_db_path", set_db_path},
    {"server_id", set_server_id},
    {"plugins", set_text<&C::plugins>},
    {"mode", set_text<&C::mode>},
    {"quellor_mode", set_text<&C::quellor_mode>},
    {"env", set_text<&C::env>},
    {"log_level", set_log_level},
    {"logging", set_log_level},
    {"logging_level", set_log_level},
    {"db_type", set_db_type},
    {"db_timeout", set_decimal<&C::db_timeout>},
    {"timeout", set_decimal<&C::timeout>},
    {"interval", set_decimal<&C::interval>},
    {"aggregation_period", set_decimal<&C::aggregation_period>},
    {"period_between_incidents", set_decimal<&C::period_between_incidents>},
    {"max_snapshots_per_incident", set_decimal<&C::max_snapshots_per_incident>},
    {"snapshots_per_minute", set_snapshots_per_minute},
    {"keep_history_days", set_decimal<&C::keep_history_days>},
    {"keep_history_days_domain", set_keep_history_days_domain},
    {"compresslevel", set_compresslevel},
    {"collect_usernames", set_yes_value<&C::collect_usernames>},
    {"use_big_uids", set_yes_value<&C::use_big_uids>},
    {"disable_snapshots", set_yes_value<&C::disable_snapshots>},
    {"disable_mysql_snapshots", set_yes_value<&C::disable_mysql_snapshots>},
    {"normalized_user_cpu", set_normalized_user_cpu},
    {"hide_kvo_more_than_maxuid", set_hide_kvo_more_than_maxuid},
    {"litespeed", set_litespeed},
};

// Stores the value of a known key; an error when the value is bad.
Result<void> apply_setting(StatsConfig& config, std::string_view key, std::string_view value) {
  const auto* setting =
      std::ranges::find_if(SETTINGS, [&](const Setting& s) { return s.key == key; });
  // Unknown keys succeed here, just as accepted values do.
  if (setting == std::end(SETTINGS) || setting->set(config, value)) return {};
  // A type name nobody knows is "unknown"; a number that does not parse is "invalid".
  const std::string_view wording = key == "db_type" ? "Unknown " : "Invalid ";
  // The message is the wording, the key and the trimmed value, for example "Invalid timeout: abc".
  return std::unexpected(Error(std::string(wording) + std::string(key) + ": " + std::string(value)));
}

// Runs once, after every line, so "interval=0" followed by "interval=7" passes. Keys are checked
// in this fixed order, so "aggregation_period=0" then "timeout=0" reports timeout.
Result<void> check_positive_settings(const StatsConfig& config) {
  const std::pair<std::string_view, std::uint64_t> must_be_positive[] = {
      {"interval", config.interval},
      {"timeout", config.timeout},
      {"aggregation_period", config.aggregation_period},
  };
  for (const auto& [key, value] : must_be_positive) {
    if (value == 0) return std::unexpected(Error(std::string(key) + " must be > 0 (got 0)"));
  }
  return {};
}

}  // namespace

StatsConfig default_stats_config() { return StatsConfig{}; }

Result<StatsConfig> parse_stats_config(std::string_view text) {
  // Declared at function scope because `text` points into it for the whole loop.
  std::string repaired;
  if (!is_valid_utf8(text)) {
    repaired = utf8_lossy(text);
    text = repaired;
  }
  StatsConfig config = default_stats_config();
  for (const std::string_view line : TrimmedLines(text)) {
    // Comments and section headers; keys below a section count like all others.
    if (line.empty() || line.front() == '#' || line.front() == ';' || line.front() == '[') continue;
    // Splits at the first "=", so "db_name=a=b" stores "a=b"; a line with no "=" is skipped.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    // Both sides are trimmed of Unicode white space, but the key keeps its case.
    const std::string_view key = trim_unicode(line.substr(0, equals));
    const std::string_view value = trim_unicode(line.substr(equals + 1));
    // Recorded before the setter runs, so unknown keys are kept too; a repeated key keeps its last
    // value.
    config.raw.insert_or_assign(std::string(key), std::string(value));
    // The first refused value ends the parse, so later lines and the zero checks never run.
    if (auto applied = apply_setting(config, key, value); !applied) return std::unexpected(std::move(applied.error()));
  }
  if (auto positive = check_positive_settings(config); !positive) return std::unexpected(std::move(positive.error()));
  return config;
}

// Unreadable files, invalid UTF-8 and parse errors all yield the defaults; the error text is
// discarded.
StatsConfig read_stats_config(std::string_view path) {
  const auto text = read_utf8_file(std::string(path));
  if (!text) return default_stats_config();
  auto config = parse_stats_config(*text);
  return config ? std::move(*config) : default_stats_config();
}

}  // namespace kvostats

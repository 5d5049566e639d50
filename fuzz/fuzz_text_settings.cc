// The small texts the programs take from the system and from the user: the
// statistics configuration, login.defs lines, a uid_map, the --period text,
// the --from/--to dates and the diagnostics filter, as arbitrary bytes; the
// first input byte chooses the reader. Local time is a zone with daylight
// saving time. Properties: a configuration written back from its typed
// settings parses to the same settings; a login.defs value written back reads
// back; a duration written in seconds reads back; a period gives a range whose
// start is not after its end; a time written as local minutes reads back as
// that minute unless the local clock repeats it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kvostats-cli/bin/kvo_read_snapshot/diagnostics.h"
#include "kvostats-cli/common/local_time.h"
#include "kvostats-cli/common/time_range.h"
#include "kvostats-core/base/utf8.h"
#include "kvostats-core/caller_identity.h"
#include "kvostats-core/config.h"
#include "kvostats-core/login_defs.h"

namespace kvostats::fuzz {
namespace {

// Central European time: clocks go forward at 02:00 on the last Sunday of
// March and back at 03:00 on the last Sunday of October.
constexpr const char* ZONE = "CET-1CEST,M3.5.0,M10.5.0/3";

// A day beyond which local dates no longer have four-digit years.
constexpr std::int64_t YEAR_1000 = -30610224000;
constexpr std::int64_t YEAR_10000 = 253402300800;

std::string yes_no(bool b) { return b ? "yes" : "no"; }

// Every typed setting as a "key=value" line.
std::string write_config(const StatsConfig& c) {
  static const char* const DB_TYPES[] = {"sqlite", "mysql", "postgresql"};
  std::string out = "# written back\n[main]\n";
  const auto line = [&out](std::string_view key, const std::string& value) {
    out += key;
    out += " = ";
    out += value;
    out += "\n";
  };
  line("connect_string", c.connect_string);
  line("db_name", c.db_name);
  line("db_path", c.db_path);
  line("server_id", c.server_id);
  line("plugins", c.plugins);
  line("mode", c.mode);
  line("quellor_mode", c.quellor_mode);
  line("env", c.env);
  line("log_level", c.log_level);
  line("db_type", DB_TYPES[static_cast<int>(c.db_type)]);
  line("db_timeout", std::to_string(c.db_timeout));
  line("timeout", std::to_string(c.timeout));
  line("interval", std::to_string(c.interval));
  line("aggregation_period", std::to_string(c.aggregation_period));
  line("period_between_incidents", std::to_string(c.period_between_incidents));
  line("max_snapshots_per_incident", std::to_string(c.max_snapshots_per_incident));
  line("snapshots_per_minute", std::to_string(c.snapshots_per_minute));
  line("keep_history_days", std::to_string(c.keep_history_days));
  if (c.keep_history_days_domain) line("keep_history_days_domain", std::to_string(*c.keep_history_days_domain));
  line("compresslevel", std::to_string(c.compresslevel));
  line("collect_usernames", yes_no(c.collect_usernames));
  line("use_big_uids", yes_no(c.use_big_uids));
  line("disable_snapshots", yes_no(c.disable_snapshots));
  line("disable_mysql_snapshots", yes_no(c.disable_mysql_snapshots));
  line("normalized_user_cpu", yes_no(c.normalized_user_cpu));
  line("hide_kvo_more_than_maxuid", c.hide_kvo_more_than_maxuid ? "on" : "off");
  if (c.litespeed) line("litespeed", *c.litespeed ? "on" : "off");
  return out;
}

void check_config(std::string_view text) {
  const auto config = parse_stats_config(text);
  if (!config) return;
  const std::string written = write_config(*config);
  auto again = parse_stats_config(written);
  FUZZ_CHECK(again.has_value(), printable(written) + "\n" + (again ? "" : again.error().message));
  again->raw = config->raw;
  // The first 255 characters of a server id may end in white space, which a
  // line cannot carry.
  FUZZ_CHECK(again->server_id == trim_unicode(config->server_id), printable(written));
  again->server_id = config->server_id;
  FUZZ_CHECK(*again == *config, printable(written));
}

void check_login_defs(std::string_view text) {
  for (const std::string_view key : {"UID_MIN", "UID_MAX"}) {
    const auto value = login_defs_setting(text, key);
    if (!value) continue;
    const std::string written = "# written back\n\t" + std::string(key) + "\t" + std::to_string(*value) + " # uid\r\n";
    FUZZ_CHECK(login_defs_setting(written, key) == value, written);
  }
}

void check_uid_map(std::string_view text) {
  (void)uid_map_is_identity(text);
  FUZZ_CHECK(uid_map_is_identity("         0          0 4294967295\n"), "identity");
}

void check_period(std::string_view text, std::int64_t now) {
  const auto range = resolve_period(text, now);
  if (!range) return;
  FUZZ_CHECK(range->from <= range->to, printable(text));
  const std::string s = unicode_lower(trim_unicode(utf8_lossy(text)));
  if (s == "today" || s == "yesterday") return;
  const auto seconds = parse_duration(s);
  FUZZ_CHECK(seconds && *seconds > 0 && range->to == now && range->from == now - *seconds, printable(text));
  const auto again = parse_duration(std::to_string(*seconds) + "s");
  FUZZ_CHECK(again && *again == *seconds, std::to_string(*seconds));
}

void check_dates(std::string_view text, std::int64_t now, std::int64_t t) {
  // The texts of --period, --from and --to, separated by line feeds.
  std::string_view parts[3];
  for (auto& part : parts) {
    const std::size_t end = text.find('\n');
    part = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  const auto present = [](std::string_view p) { return p.empty() ? std::nullopt : std::optional(p); };
  const auto range = resolve_time_range(present(parts[0]), present(parts[1]), present(parts[2]), DEFAULT_PERIOD, now);
  if (range) FUZZ_CHECK(range->from <= range->to, "range");
  (void)parse_local_datetime(parts[1]);

  (void)format_local_minute(t);
  const std::int64_t when = YEAR_1000 + static_cast<std::int64_t>(static_cast<std::uint64_t>(t) %
                                                                  static_cast<std::uint64_t>(YEAR_10000 - YEAR_1000));
  const std::string minute = format_local_minute(when);
  const auto back = parse_local_datetime(minute);
  if (!back) {
    FUZZ_CHECK(back.error().message == "Ambiguous local time", minute + ": " + back.error().message);
  } else {
    const std::int64_t start_of_minute = when - ((when % 60) + 60) % 60;
    FUZZ_CHECK(*back == start_of_minute, minute + " read as " + std::to_string(*back) + " from " + std::to_string(when));
  }
}

void check_log_filter(std::string_view text) {
  if (const auto filter = LogFilter::parse(text)) {
    (void)filter->allows(Level::Debug, READER_TARGET);
    (void)filter->allows(Level::Warn, "kvostats_core::config");
  }
}

}  // namespace
}  // namespace kvostats::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("TZ", kvostats::fuzz::ZONE, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvostats::fuzz;
  Input in(data, size);
  const std::uint8_t which = in.byte();
  switch (which % 6) {
    case 0: check_config(in.rest()); break;
    case 1: check_login_defs(in.rest()); break;
    case 2: check_uid_map(in.rest()); break;
    case 3: {
      // A clock reading of the present era.
      const auto now = static_cast<std::int64_t>(in.u64() % (std::uint64_t{1} << 34));
      check_period(in.rest(), now);
      break;
    }
    case 4: {
      const auto now = static_cast<std::int64_t>(in.u64() % (std::uint64_t{1} << 34));
      const auto t = static_cast<std::int64_t>(in.u64());
      check_dates(in.rest(), now, t);
      break;
    }
    default: check_log_filter(in.rest()); break;
  }
  return 0;
}

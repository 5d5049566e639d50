/*
 * Tests the config parser: its defaults, value conversion, error texts, the `raw` map, the
 * log-level warning and file loading. Most tests feed text to parse_stats_config and compare the
 * result with the defaults plus an expected change. RecordingSink installs itself as the event
 * sink for its lifetime, so it must be constructed before the parses whose events a test checks.
 */
#include "kvostats-core/config.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kvostats-core/base/events.h"
#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

using testing::TempDir;
using testing::write_file;

// One captured event; defaulted equality lets a whole vector be compared at once.
struct Event {
  Level level;
  std::string target;
  std::string message;
  bool operator==(const Event&) const = default;
};

class RecordingSink : public EventSink {
 public:
  // Installs on construction and clears on destruction, so each test sees only the events raised
  // while its sink is alive.
  RecordingSink() { install_event_sink(this); }
  ~RecordingSink() override { install_event_sink(nullptr); }
  // Accepts every level and target, so nothing is filtered before being recorded.
  bool enabled(Level, std::string_view) const override { return true; }
  void write(Level level, std::string_view target, std::string_view message) override {
    events.push_back({level, std::string(target), std::string(message)});
  }
  std::vector<Event> events;
};

// Pins each default, including both optionals unset and `raw` empty, which the parse tests build
// on.
TEST(StatsConfig, Defaults) {
  const StatsConfig config = default_stats_config();
  EXPECT_EQ(config.connect_string, "localhost/kvostats2");
  EXPECT_EQ(config.db_name, "kvostats2");
  EXPECT_EQ(config.db_path, "/var/kvo/kvostats2.db");
  EXPECT_EQ(config.server_id, "localhost");
  EXPECT_EQ(config.plugins, "/usr/share/kvo-stats/plugins");
  EXPECT_EQ(config.mode, "v1");
  EXPECT_EQ(config.quellor_mode, "none");
  EXPECT_EQ(config.env, "production");
  EXPECT_EQ(config.log_level, "info");
  EXPECT_EQ(config.db_type, DbType::Sqlite);
  EXPECT_EQ(config.db_timeout, 60u);
  EXPECT_EQ(config.timeout, 5u);
  EXPECT_EQ(config.interval, 5u);
  EXPECT_EQ(config.aggregation_period, 60u);
  EXPECT_EQ(config.period_between_incidents, 300);
  EXPECT_EQ(config.max_snapshots_per_incident, 10);
  EXPECT_EQ(config.snapshots_per_minute, 2);
  EXPECT_EQ(config.keep_history_days, 30u);
  EXPECT_EQ(config.keep_history_days_domain, std::nullopt);
  EXPECT_EQ(config.compresslevel, 1);
  EXPECT_FALSE(config.collect_usernames);
  EXPECT_FALSE(config.use_big_uids);
  EXPECT_FALSE(config.disable_snapshots);
  EXPECT_FALSE(config.disable_mysql_snapshots);
  EXPECT_TRUE(config.normalized_user_cpu);
  EXPECT_TRUE(config.hide_kvo_more_than_maxuid);
  EXPECT_EQ(config.litespeed, std::nullopt);
  EXPECT_TRUE(config.raw.empty());
}

// Each text parses to the defaults with `change` applied (`raw` is checked
// separately).
TEST(StatsConfig, ParsesAndConvertsValues) {
  // `text` is parsed; `change` turns a default config into the expected result.
  struct Case {
    std::string text;
    std::function<void(StatsConfig&)> change;
  };
  const std::string e_acute = "\xc3\xa9";
  // 300 two-byte characters, longer than SERVER_ID_MAX_CHARS, to show truncation by characters.
  std::string long_id;
  for (int i = 0; i < 300; ++i) long_id += e_acute;
  const std::vector<Case> cases = {
      {"", [](StatsConfig&) {}},
      {"# comment\n; comment\n[main]\n\n   \n", [](StatsConfig&) {}},
      {"interval = 10\ntimeout=3\ninterval=20\n",
       [](StatsConfig& c) {
         // The later interval line replaces the earlier one, 10 then 20, while timeout is taken
         // once.
         c.interval = 20;
         c.timeout = 3;
       }},
      {"interval=0\ninterval=7", [](StatsConfig& c) { c.interval = 7; }},
      {"[main]\ninterval=7\nkey value\ninterval 8\n", [](StatsConfig& c) { c.interval = 7; }},
      {"\xc2\xa0 interval\t=\xe3\x80\x80 9\r\n", [](StatsConfig& c) { c.interval = 9; }},
      {"Interval=10\nTIMEOUT=1", [](StatsConfig&) {}},
      {"timeout=+7", [](StatsConfig& c) { c.timeout = 7; }},
      {"db_timeout=18446744073709551615", [](StatsConfig& c) { c.db_timeout = UINT64_MAX; }},
      {"keep_history_days=4294967295\nkeep_history_days_domain=+0",
       [](StatsConfig& c) {
         // Exact upper bound accepted; "+0" engages the optional with 0, which differs from unset.
         c.keep_history_days = UINT32_MAX;
         c.keep_history_days_domain = 0;
       }},
      {"period_between_incidents=-300\nmax_snapshots_per_incident=-9223372036854775808",
       [](StatsConfig& c) {
         // Signed fields accept negatives, down to exactly INT64_MIN.
         c.period_between_incidents = -300;
         c.max_snapshots_per_incident = INT64_MIN;
       }},
      {"snapshots_per_minute=-5", [](StatsConfig& c) { c.snapshots_per_minute = 1; }},
      {"snapshots_per_minute=0", [](StatsConfig& c) { c.snapshots_per_minute = 1; }},
      {"snapshots_per_minute=6", [](StatsConfig& c) { c.snapshots_per_minute = 6; }},
      {"compresslevel=12", [](StatsConfig& c) { c.compresslevel = 9; }},
      {"compresslevel=0", [](StatsConfig& c) { c.compresslevel = 1; }},
      {"compresslevel=-2147483648", [](StatsConfig& c) { c.compresslevel = 1; }},
      {"compresslevel=6", [](StatsConfig& c) { c.compresslevel = 6; }},
      {"use_big_uids=yes", [](StatsConfig& c) { c.use_big_uids = true; }},
      {"use_big_uids=True", [](StatsConfig& c) { c.use_big_uids = true; }},
      {"use_big_uids=y\ncollect_usernames=1\ndisable_snapshots=YES\ndisable_mysql_snapshots=true",
       [](StatsConfig& c) {
         // Each yes-spelling works for every flag, whatever its case.
         c.use_big_uids = c.collect_usernames = c.disable_snapshots = c.disable_mysql_snapshots =
             true;
       }},
      {"use_big_uids=ye\xc5\xbf", [](StatsConfig& c) { c.use_big_uids = true; }},  // long s is S
      {"use_big_uids=on", [](StatsConfig&) {}},
      {"use_big_uids=yes\nuse_big_uids=2", [](StatsConfig&) {}},
      {"hide_kvo_more_than_maxuid=off",
       [](StatsConfig& c) { c.hide_kvo_more_than_maxuid = false; }},
      {"hide_kvo_more_than_maxuid=f", [](StatsConfig& c) { c.hide_kvo_more_than_maxuid = false; }},
      {"hide_kvo_more_than_maxuid=o\xef\xac\x80",
       [](StatsConfig& c) { c.hide_kvo_more_than_maxuid = false; }},
      {"hide_kvo_more_than_maxuid=disabled", [](StatsConfig&) {}},
      {"normalized_user_cpu=off", [](StatsConfig&) {}},
      {"normalized_user_cpu=No", [](StatsConfig& c) { c.normalized_user_cpu = false; }},
      {"normalized_user_cpu=false", [](StatsConfig& c) { c.normalized_user_cpu = false; }},
      {"litespeed=ON", [](StatsConfig& c) { c.litespeed = true; }},
      {"litespeed=1", [](StatsConfig& c) { c.litespeed = true; }},
      {"litespeed=Off", [](StatsConfig& c) { c.litespeed = false; }},
      {"litespeed=0", [](StatsConfig& c) { c.litespeed = false; }},
      {"litespeed=yes", [](StatsConfig&) {}},
      {"litespeed=on\nlitespeed=maybe", [](StatsConfig&) {}},
      {"db_type=PostgreSQL", [](StatsConfig& c) { c.db_type = DbType::Postgresql; }},
      {"db_type=postgres", [](StatsConfig& c) { c.db_type = DbType::Postgresql; }},
      {"db_type=MySQL", [](StatsConfig& c) { c.db_type = DbType::Mysql; }},
      {"db_type=mysql\ndb_type=SQLite", [](StatsConfig&) {}},
      {"log_level=DEBUG", [](StatsConfig& c) { c.log_level = "debug"; }},
      {"logging=Warn", [](StatsConfig& c) { c.log_level = "warn"; }},
      {"logging_level=trace\nlog_level=error", [](StatsConfig& c) { c.log_level = "error"; }},
      {"log_level=debug\nlog_level=verbose", [](StatsConfig&) {}},
      {"sqlite_db_path=", [](StatsConfig&) {}},
      {"db_path=/srv/a.db\nsqlite_db_path=\n", [](StatsConfig& c) { c.db_path = "/srv/a.db"; }},
      {"db_path=/srv/a.db\nsqlite_db_path=/srv/b.db",
       [](StatsConfig& c) { c.db_path = "/srv/b.db"; }},
      {"connect_string = db.example/stats # main\nmode=\"v2\"\nenv=",
       [](StatsConfig& c) {
         // The value is everything after the first "=": the mid-line "#" and the quotes are kept,
         // and an empty value stores an empty string.
         c.connect_string = "db.example/stats # main";
         c.mode = "\"v2\"";
         c.env = "";
       }},
      {"db_name=a=b\nplugins=/p\nquellor_mode=all",
       [](StatsConfig& c) {
         // Only the first "=" splits, so the second belongs to the value.
         c.db_name = "a=b";
         c.plugins = "/p";
         c.quellor_mode = "all";
       }},
      {"server_id=" + long_id,
       [&](StatsConfig& c) {
         // Expected: the first 255 characters of long_id.
         c.server_id.clear();
         for (int i = 0; i < 255; ++i) c.server_id += e_acute;
       }},
      {"env=caf\xe9", [](StatsConfig& c) { c.env = "caf\xef\xbf\xbd"; }},
  };
  // Every case must parse; error cases live in the next test.
  for (const auto& c : cases) {
    const auto parsed = parse_stats_config(c.text);
    // On failure prints the input and the one-line error, then stops the loop.
    ASSERT_TRUE(parsed.has_value()) << c.text << "\n" << parsed.error().one_line();
    StatsConfig got = *parsed;
    // Cleared because `raw` holds every key and is checked in its own test.
    got.raw.clear();
    StatsConfig expected = default_stats_config();
    c.change(expected);
    EXPECT_EQ(got, expected) << c.text;
  }
}

// Each text must fail with exactly this one-line error.
TEST(StatsConfig, FirstBadValueOrZeroSettingIsTheError) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"timeout=abc", "Invalid timeout: abc"},
      {"timeout=-7", "Invalid timeout: -7"},
      {"timeout=", "Invalid timeout: "},
      {"timeout = 7 s", "Invalid timeout: 7 s"},
      {"interval=1.5", "Invalid interval: 1.5"},
      {"aggregation_period=0x10", "Invalid aggregation_period: 0x10"},
      {"db_timeout=18446744073709551616", "Invalid db_timeout: 18446744073709551616"},
      {"keep_history_days=4294967296", "Invalid keep_history_days: 4294967296"},
      {"keep_history_days=-0", "Invalid keep_history_days: -0"},
      {"keep_history_days_domain=week", "Invalid keep_history_days_domain: week"},
      {"period_between_incidents=++1", "Invalid period_between_incidents: ++1"},
      {"max_snapshots_per_incident=9223372036854775808",
       "Invalid max_snapshots_per_incident: 9223372036854775808"},
      {"snapshots_per_minute=-", "Invalid snapshots_per_minute: -"},
      {"compresslevel=2147483648", "Invalid compresslevel: 2147483648"},
      {"db_type=oracle", "Unknown db_type: oracle"},
      {"db_type = Oracle ", "Unknown db_type: Oracle"},
      {"interval=0", "interval must be > 0 (got 0)"},
      {"interval=0\ntimeout=0\naggregation_period=0", "interval must be > 0 (got 0)"},
      {"aggregation_period=0\ntimeout=0", "timeout must be > 0 (got 0)"},
      {"aggregation_period=0\ninterval=3", "aggregation_period must be > 0 (got 0)"},
      // A bad value ends the parse before the zero checks and later lines.
      {"interval=0\ntimeout=abc\ndb_type=oracle", "Invalid timeout: abc"},
      {"db_type=oracle\ntimeout=abc", "Unknown db_type: oracle"},
  };
  // Compares the whole error text, so the wording and the kept trimmed value are both checked.
  for (const auto& [text, error] : cases) {
    const auto parsed = parse_stats_config(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error().one_line(), error) << text;
  }
}

// A section header does not scope keys, so "a" ends as "2". "Interval" is kept raw though it is
// applied to nothing, comment lines and lines without "=" are absent, and `raw` holds the
// untruncated server_id while the field holds 255 characters.
TEST(StatsConfig, RawKeepsEveryKeyWithItsLastValue) {
  const auto parsed = parse_stats_config(
      "a = 1\n[section]\na=2\nInterval=10\nnoequals\n# c=d\nextra = x=y # z\nserver_id=" +
      std::string(300, 's') + "\n");
  ASSERT_TRUE(parsed.has_value());
  const std::map<std::string, std::string> expected = {
      {"a", "2"}, {"Interval", "10"}, {"extra", "x=y # z"}, {"server_id", std::string(300, 's')}};
  EXPECT_EQ(parsed->raw, expected);
  EXPECT_EQ(parsed->server_id, std::string(255, 's'));
}

// The message quotes the value as written, "Verbose", though matching is done lower-cased. The
// later interval line shows that the warning does not stop the parse.
TEST(StatsConfig, UnknownLogLevelWarnsAndFallsBack) {
  RecordingSink sink;
  const auto parsed = parse_stats_config("log_level=debug\nlog_level = Verbose\ninterval=3\n");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->log_level, "info");
  EXPECT_EQ(parsed->interval, 3u);
  const std::vector<Event> expected = {
      {Level::Warn, "kvostats_core::config", "Unknown log_level 'Verbose', using default 'info'"}};
  EXPECT_EQ(sink.events, expected);
  // Cleared so the next check sees only that parse's events; a known level in any case warns
  // nothing.
  sink.events.clear();
  ASSERT_TRUE(parse_stats_config("logging=WARN\n").has_value());
  EXPECT_TRUE(sink.events.empty());
}

// read_stats_config must fall back without emitting events, whatever the cause.
TEST(StatsConfig, LoadFallsBackToDefaultsSilently) {
  const TempDir tmp;
  RecordingSink sink;
  // Only the good file changes anything: yes for one flag and 0 for the other.
  write_file(tmp / "good", "use_big_uids=yes\nhide_kvo_more_than_maxuid=0\n");
  write_file(tmp / "bad_value", "use_big_uids=yes\ntimeout=abc\n");
  write_file(tmp / "zero", "use_big_uids=yes\ninterval=0\n");
  // This file fails at read_utf8_file, not at parse_stats_config, so its lossy repair never runs
  // and the defaults come back.
  write_file(tmp / "latin1", "use_big_uids=yes\nenv=caf\xe9\n");
  const StatsConfig good = read_stats_config((tmp / "good").string());
  EXPECT_TRUE(good.use_big_uids);
  EXPECT_FALSE(good.hide_kvo_more_than_maxuid);
  // A bad value, a zero interval, invalid UTF-8 and a missing file each give exactly the defaults,
  // with `raw` empty too.
  for (const char* name : {"bad_value", "zero", "latin1", "missing"}) {
    EXPECT_EQ(read_stats_config((tmp / name).string()), default_stats_config()) << name;
  }
  // A directory path also fails to read and yields the defaults.
  EXPECT_EQ(read_stats_config(tmp.str()), default_stats_config());  // a directory
  // None of the loads above raised an event.
  EXPECT_TRUE(sink.events.empty());
}

}  // namespace
}  // namespace kvostats

// The settings of the statistics suite, read from a file of key=value lines
// into a typed record with a fixed default for every setting. A bad value in
// any setting makes the whole file fail; the caller then uses the defaults.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kvostats-core/base/error.h"
#include "kvostats-core/system_paths.h"

namespace kvostats {

/// The host name of the loopback interface, the default database host and server id.
inline constexpr std::string_view LOOPBACK_HOST_NAME = "localhost";
/// Longest kept `server_id`, in characters.
inline constexpr std::size_t SERVER_ID_MAX_CHARS = 255;

enum class DbType { Sqlite, Mysql, Postgresql };

struct StatsConfig {
  std::string connect_string = std::string(LOOPBACK_HOST_NAME) + "/kvostats2";
  std::string db_name = "kvostats2";
  std::string db_path = "/var/kvo/kvostats2.db";  ///< also set by `sqlite_db_path`
  std::string server_id = std::string(LOOPBACK_HOST_NAME);
  std::string plugins = "/usr/share/kvo-stats/plugins";
  std::string mode = "v1";
  std::string quellor_mode = "none";
  std::string env = "production";
  /// "trace", "debug", "info", "warn" or "error"; also set by `logging` and `logging_level`.
  std::string log_level = "info";
  DbType db_type = DbType::Sqlite;
  std::uint64_t db_timeout = 60;
  std::uint64_t timeout = 5;              ///< never 0
  std::uint64_t interval = 5;             ///< never 0
  std::uint64_t aggregation_period = 60;  ///< never 0
  std::int64_t period_between_incidents = 300;
  std::int64_t max_snapshots_per_incident = 10;
  std::int64_t snapshots_per_minute = 2;  ///< at least 1
  std::uint32_t keep_history_days = 30;
  std::optional<std::uint32_t> keep_history_days_domain;
  std::int32_t compresslevel = 1;  ///< 1 to 9
  bool collect_usernames = false;
  bool use_big_uids = false;
  bool disable_snapshots = false;
  bool disable_mysql_snapshots = false;
  bool normalized_user_cpu = true;
  bool hide_kvo_more_than_maxuid = true;
  std::optional<bool> litespeed;
  /// Every key met in the file with its trimmed value, known or not; the
  /// last value of a repeated key.
  std::map<std::string, std::string> raw;

  bool operator==(const StatsConfig&) const = default;
};

/// Every setting at its default, the optional ones unset, `raw` empty.
StatsConfig default_stats_config();

/// The settings of the file text `text` (read as UTF-8; invalid sequences
/// count as U+FFFD), or the one error text of the first bad value, or of a
/// zero interval, timeout or aggregation_period. An unknown log level is
/// reported as a warning event (target "kvostats_core::config") and replaced
/// by "info".
Result<StatsConfig> parse_stats_config(std::string_view text);

/// The settings of the file at `path`, or the defaults when the file cannot
/// be read as UTF-8 or does not parse. Reports nothing.
StatsConfig read_stats_config(std::string_view path = STATS_CONFIG_FILE);

}  // namespace kvostats

// Fixed paths of the files the statistics suite keeps on a server. Every
// component that reads one takes its path as a parameter defaulting to the
// constant here, so tests can hand it a file under a temporary directory.
#pragma once

#include <string_view>

namespace kvostats {

/// Process id of the statistics daemon while it runs.
inline constexpr std::string_view DAEMON_PID_FILE = "/var/run/kvostats.pid";
/// Marker whose times the top report refreshes on superuser and reseller runs.
inline constexpr std::string_view QUELLOR_MARKER_FILE = "/var/kvo/quellor.ts";
/// The daemon's saved document of every user's current usage and limits.
inline constexpr std::string_view SAVED_TOP_FILE = "/var/kvo/novix_top.json";
/// The daemon's cache of each user's quellor (database) usage.
inline constexpr std::string_view USAGE_CACHE_FILE = "/var/kvo/novix_vornic.json";
/// Settings of the statistics suite.
inline constexpr std::string_view STATS_CONFIG_FILE = "/etc/sysconfig/kvostats2";
/// The system's login configuration (UID_MIN, UID_MAX).
inline constexpr std::string_view LOGIN_DEFS_FILE = "/etc/login.defs";
/// Where procfs is mounted.
inline constexpr std::string_view PROC_ROOT = "/proc";
/// The quellor's control tool and usage monitor.
inline constexpr std::string_view BROL_TOOL = "/usr/sbin/brol";
inline constexpr std::string_view VORNIC_TOOL = "/usr/sbin/vornic";

}  // namespace kvostats

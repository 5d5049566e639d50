// The snapshot store's layout, made and read here only: under its root one
// directory per account, named by its uid, and in it one file per snapshot
// named "<time>.snapshot" by the Unix time the daemon took it at. The daemon
// writes a snapshot under "<time>.snapshot.tmp" and renames it into place, so
// a temporary name is never a snapshot's. Names are checked on their bytes
// before anything is opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvostats {

/// Where the statistics daemon keeps its snapshots.
inline constexpr std::string_view SNAPSHOT_STORE_ROOT = "/var/kvo/snapshots";
/// What a snapshot file's name ends in, after its time.
inline constexpr std::string_view SNAPSHOT_SUFFIX = ".snapshot";
/// What the daemon adds to a snapshot's name while it is being written.
inline constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";

/// The timestamp of a snapshot file name "<signed decimal>.snapshot", or
/// nothing when the name is not one (a temporary name among them).
std::optional<std::int64_t> snapshot_file_timestamp(std::string_view name);

/// Whether `name` names an account directory: valid UTF-8, an optional "+"
/// and decimal digits of a value up to 4294967295.
bool is_account_directory_name(std::string_view name);

/// "<directory>/<name>": an account directory of the root, or a file of an
/// account directory.
std::string store_entry_path(std::string_view directory, std::string_view name);

/// The account directory of `uid` under `root`, as the daemon names it.
std::string account_directory_path(std::string_view root, std::uint32_t uid);

/// The file "<root>/<uid>/<time>.snapshot" of one snapshot.
std::string snapshot_path(std::string_view root, std::uint32_t uid, std::int64_t time);

/// The last name of a store path: a snapshot file's name, an account
/// directory's name.
std::string_view store_entry_name(std::string_view path);

/// The directory a store path lies in: a file's account directory.
std::string_view store_entry_directory(std::string_view path);

}  // namespace kvostats

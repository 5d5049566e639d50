// The keys a log store needs to file a shipped snapshot, added to each JSON
// Lines record under one member of its own: which host, which account (by
// name), when (RFC 3339), and an id that names the store file the record came
// from, so that a record shipped twice (a run killed before it saved its
// cursor) can be recognised as the same one.
//
// The member is "@kvostats": the daemon names its members like identifiers
// (dump_time, uid, snap_sql), which never start with "@", so no snapshot
// member can clash with it, and being the one name before every letter it is
// written first on the line. A snapshot that is not an object is wrapped as
// {"@kvostats":{...},"snapshot":<the snapshot>}.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kvostats-core/base/json_value.h"

namespace kvostats {

/// Name of the member added to every record.
inline constexpr std::string_view RECORD_KEYS_MEMBER = "@kvostats";
/// Name under which a snapshot that is not an object is carried.
inline constexpr std::string_view WRAPPED_SNAPSHOT_MEMBER = "snapshot";

/// Where a snapshot file lies in the store: the names as listed (a store may
/// hold "1001" and "01001" side by side, which are different files) and what
/// they stand for.
struct SnapshotCoordinates {
  std::string_view account_directory;  ///< "1001"
  std::string_view file_name;          ///< "1765683710.snapshot"
  std::uint32_t uid = 0;
  std::int64_t time = 0;  ///< the time in the file's name
};

/// The host's name (gethostname), as valid UTF-8; nothing if it cannot be had.
std::optional<std::string> local_host_name();

/// `time` as RFC 3339 in UTC, "2026-12-14T03:41:50Z"; nothing for a time
/// outside the years 0000 to 9999, which RFC 3339 cannot write.
std::optional<std::string> rfc3339_utc(std::int64_t time);

/// Adds the member to records of one run. Not for use by two threads at once.
class LogRecordKeys {
 public:
  /// The name of an account, nothing for an account without one.
  using AccountLookup = std::function<std::optional<std::string>(std::uint32_t uid)>;

  /// `host` is looked up once by the caller (local_host_name()); `accounts`
  /// is asked once per uid, its answers kept for the run.
  LogRecordKeys(std::optional<std::string> host, AccountLookup accounts);

  /// Adds to `snapshot` (an object; anything else wrapped first) the member
  ///   "@kvostats": {"account": name or null,
  ///                 "host": host name or null,
  ///                 "id": "<host>/<account directory>/<file name>",
  ///                 "time": RFC 3339 of the name's time, or null}
  /// replacing any member of that name. The id is the file's place in the
  /// store, prefixed by the host (empty when unknown): the same file gives the
  /// same id on every run, and two files never share one, as neither name can
  /// hold a "/". Costs one insertion among the snapshot's top members.
  void add_to(json::Value& snapshot, const SnapshotCoordinates& where);

 private:
  const std::optional<std::string>& account_name(std::uint32_t uid);

  std::optional<std::string> host_;
  AccountLookup accounts_;
  std::map<std::uint32_t, std::optional<std::string>> names_;
};

}  // namespace kvostats

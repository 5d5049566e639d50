// The daemon's saved document of every user's current usage and limits,
// "/var/kvo/novix_top.json", decoded into the records the top report works
// on. Decoding is strict (required members, kinds, no member given twice,
// nesting at most 128 deep) and every problem is reported with its line and
// column; members the records do not hold are skipped. The document is used
// whatever its age, and a file that cannot be read counts as empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvostats-core/base/error.h"
#include "kvostats-core/base/json_value.h"
#include "kvostats-core/system_paths.h"

namespace kvostats {

/// A figure of the whole account together with its MySQL share: the CPU or
/// the I/O figure of an account's usage or limits.
struct CpuUsage {
  double all = 0;
  /// The MySQL share as the quellor reports it, any JSON value; null when absent.
  json::Value mysql;

  friend bool operator==(const CpuUsage&, const CpuUsage&) = default;
};

/// Usage of an account; its limits have the same shape.
struct TopUsage {
  CpuUsage cpu;
  CpuUsage io;
  double iops = 0;
  double ep = 0;   ///< entry processes
  double mem = 0;  ///< physical memory
  double pno = 0;  ///< number of processes

  friend bool operator==(const TopUsage&, const TopUsage&) = default;
};

/// A domain's CPU or I/O figure, which has no MySQL share.
struct DomainScalar {
  double all = 0;

  friend bool operator==(const DomainScalar&, const DomainScalar&) = default;
};

/// Usage or limits of one domain: the same six figures as an account's.
struct DomainMetrics {
  DomainScalar cpu;
  DomainScalar io;
  double iops = 0;
  double ep = 0;
  double mem = 0;
  double pno = 0;

  friend bool operator==(const DomainMetrics&, const DomainMetrics&) = default;
};

/// One domain of an account whose domains are isolated.
struct TopDomain {
  std::uint32_t id = 0;  ///< the domain's KVO ID
  std::optional<std::string> name;
  std::string docroot;
  DomainMetrics usage;
  DomainMetrics limit;

  friend bool operator==(const TopDomain&, const TopDomain&) = default;
};

struct Restriction {
  std::string reason;
  std::int64_t time = 0;  ///< seconds since the Unix epoch

  friend bool operator==(const Restriction&, const Restriction&) = default;
};

struct TopUser {
  std::uint32_t id = 0;  ///< KVO ID, which is the user's uid
  std::string username;  ///< "" when unknown
  std::string domain;    ///< "" when unknown
  std::string reseller;  ///< "" when unknown
  TopUsage usage;
  TopUsage limit;
  bool restricted = false;
  std::optional<Restriction> restriction;
  std::vector<TopDomain> domains;

  friend bool operator==(const TopUser&, const TopUser&) = default;
};

struct SavedTopData {
  double timestamp = 0;  ///< seconds since the Unix epoch
  std::vector<TopUser> users;
  /// One entry per reseller, any JSON value, passed on to the report.
  std::vector<json::Value> resellers;

  friend bool operator==(const SavedTopData&, const SavedTopData&) = default;
};

/// The document in `text`, or the decoder's description of the first problem
/// ("missing field `pno` at line 3 column 9").
Result<SavedTopData> parse_saved_top(std::string_view text);

/// The saved document at `path`. A file that is missing, unreadable or not
/// UTF-8 gives an empty document stamped with the current time in whole
/// seconds; a malformed one gives "Failed to parse <path>" caused by the
/// decoder's description.
Result<SavedTopData> read_saved_top(std::string_view path = SAVED_TOP_FILE);

/// The time of the saved document at `path` when the document can be read
/// and parsed; nothing otherwise (then no time is known, not even now).
std::optional<double> read_saved_time(std::string_view path = SAVED_TOP_FILE);

}  // namespace kvostats

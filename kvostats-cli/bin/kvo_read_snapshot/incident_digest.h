// The incident digest (--digest), folded and ranked: for each incident, which
// faults were hit (a fault written as 0 was checked, not hit), which commands
// ran hot, which queries and which URLs kept coming back. Its text and JSON forms are digest_text and digest_json.
// Snapshots are folded in one at a time and may be dropped right after, so
// memory grows with the distinct texts counted, never with the documents:
// a text is kept for grouping up to DIGEST_KEY_CAP bytes.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/fault_value.h"
#include "kvostats-cli/bin/kvo_read_snapshot/incident_stats.h"
#include "kvostats-core/base/error.h"
#include "kvostats-core/base/json_value.h"

namespace kvostats {

/// Most bytes of a text kept for grouping. A longer text groups by its first
/// bytes up to this many (cut between characters), its length and a hash.
inline constexpr std::size_t DIGEST_KEY_CAP = 1024;
/// Entries of each list of an incident unless the caller asks for another length.
inline constexpr std::size_t DIGEST_DEFAULT_TOP = 5;
/// A text as the digest groups it.
struct TextKey {
  std::string head;          ///< the text, or its first bytes when it is longer than the cap
  std::uint64_t length = 0;  ///< of the whole text, in bytes
  std::uint64_t hash = 0;    ///< of the whole text when `head` is cut, else 0

  static TextKey of(std::string_view text);
  bool is_cut() const { return head.size() < length; }
  friend auto operator<=>(const TextKey&, const TextKey&) = default;
};

/// A text's key without its own copy of the text: what a count is looked up
/// by, so that a text already counted costs no allocation. Orders as TextKey.
struct TextKeyView {
  std::string_view head;
  std::uint64_t length = 0;
  std::uint64_t hash = 0;

  static TextKeyView of(std::string_view text);
  TextKey key() const { return {std::string(head), length, hash}; }
  friend bool operator<(const TextKeyView& a, const TextKey& b) {
    return std::tie(a.head, a.length, a.hash) < std::tie(b.head, b.length, b.hash);
  }
  friend bool operator<(const TextKey& a, const TextKeyView& b) {
    return std::tie(a.head, a.length, a.hash) < std::tie(b.head, b.length, b.hash);
  }
};

/// Where a text was first seen: the snapshot's `dump_time` and the entry's
/// position in its section (for processes, in the key order of `snap_proc`).
struct FirstSeen {
  std::int64_t time = 0;
  std::uint64_t index = 0;
  friend auto operator<=>(const FirstSeen&, const FirstSeen&) = default;
};

/// A fault that was hit: in how many snapshots, and its largest value there.
struct FaultTally {
  std::uint64_t snapshots = 0;
  FaultPeak largest;
};

/// CPU and MEM texts longer than this are not read as figures: no collector
/// writes one that long, and the cap keeps a kept figure small.
inline constexpr std::size_t FIGURE_TEXT_CAP = 32;

/// The highest CPU or MEM figure of a command: its number (see unit_number)
/// for ranking, and its text as written for showing. Of equal numbers
/// ("2M", "2048K") the text first in byte order stays, so that snapshots
/// merged in any order keep the same text.
struct HighestFigure {
  std::optional<double> number;  ///< nothing until a text reads as a figure
  std::string text;

  void offer(std::string_view seen);
  void merge(const HighestFigure& other);
};

struct CommandTally {
  std::uint64_t snapshots = 0;
  HighestFigure max_cpu;
  HighestFigure max_mem;
  FirstSeen first;
};

struct QueryTally {
  std::uint64_t count = 0;
  FirstSeen first;
};

struct UrlTally {
  std::uint64_t count = 0;
  FirstSeen first;
};

using UrlKey = std::pair<TextKey, TextKey>;  ///< domain, path

/// What one incident was made of.
struct IncidentTally {
  std::int64_t to = 0;  ///< the latest `dump_time`
  std::uint64_t snapshots = 0;
  std::map<TextKey, FaultTally, std::less<>> faults;  ///< name to the snapshots in which it was hit
  std::map<TextKey, CommandTally, std::less<>> commands;
  std::map<TextKey, QueryTally, std::less<>> queries;
  std::map<UrlKey, UrlTally> urls;
};

/// One incident with its lists ranked and cut: faults by snapshots, then
/// name; commands by highest CPU (none last), snapshots, then command;
/// queries by count, then first occurrence; URLs by count, then domain and path.
/// The entries point into the digest it came from.
struct RankedIncident {
  IncidentKey key;
  std::int64_t to = 0;  ///< the latest `dump_time`
  std::uint64_t snapshots = 0;
  /// Distinct faults, commands, queries and URLs counted, listed or not.
  std::size_t fault_total = 0, command_total = 0, query_total = 0, url_total = 0;
  std::vector<const std::pair<const TextKey, FaultTally>*> faults;
  std::vector<const std::pair<const TextKey, CommandTally>*> commands;
  std::vector<const std::pair<const TextKey, QueryTally>*> queries;
  std::vector<const std::pair<const UrlKey, UrlTally>*> urls;
};

/// One snapshot document counted on its own, wherever it was read: adding it
/// to a digest then only merges counts, keys already made.
struct SnapshotTally {
  IncidentKey incident;
  IncidentTally tally;

  /// Any type is taken: what is missing or of another type counts for
  /// nothing, as in the text report.
  static SnapshotTally of(const json::Value& doc);
};

class IncidentDigest {
 public:
  /// Folds one snapshot document in (see SnapshotTally::of).
  void add(const json::Value& doc);
  /// Folds in one snapshot counted on its own, with the same outcome as
  /// folding its document.
  void add(SnapshotTally&& snapshot);

  /// Ranks the incidents of account `uid` now, keeps their lists cut to `top`
  /// entries (0: all) and drops the rest of their counts. ranked() must then
  /// be asked for the same `top`, and no snapshot of `uid` be folded in until
  /// drop_account(uid).
  void finish_account(std::int64_t uid, std::size_t top);
  /// Forgets every incident of account `uid`, so that it can be counted again.
  void drop_account(std::int64_t uid);

  /// The incidents in (start, uid) order, each list cut to `top` entries (0: all).
  /// Valid while the digest is unchanged.
  std::vector<RankedIncident> ranked(std::size_t top) const;

  bool empty() const { return incidents_.empty() && finished_.empty(); }

 private:
  /// An incident ranked by finish_account: its entries, kept in rank order.
  struct Finished {
    RankedIncident heading;  ///< without entries
    std::vector<std::pair<const TextKey, FaultTally>> faults;
    std::vector<std::pair<const TextKey, CommandTally>> commands;
    std::vector<std::pair<const TextKey, QueryTally>> queries;
    std::vector<std::pair<const UrlKey, UrlTally>> urls;
  };

  std::map<IncidentKey, IncidentTally> incidents_;
  std::map<IncidentKey, Finished> finished_;
};

/// Where the digest finds its texts in a snapshot: the text member `name`
/// of an object, the text at `index` of an entry that is an array; nullptr
/// for anything else.
const json::Value* digest_text_member(const json::Value& object, std::string_view name);
const json::Value* digest_text_element(const json::Value& entry, std::size_t index);

/// The account name of a uid, or nothing when it has none.
using AccountNameLookup = std::function<std::optional<std::string>(std::int64_t uid)>;
/// The snapshot of account `uid` at `time` read again, or nothing when it is
/// gone; called by several threads at once.
using SnapshotRefetch = std::function<std::optional<json::Value>(std::int64_t uid, std::int64_t time)>;

}  // namespace kvostats

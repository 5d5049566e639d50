// The incident digest (--digest), folded and ranked: for each incident, which
// faults were hit (a fault written as 0 was checked, not hit), which commands
// ran hot, which kinds of queries and which requests kept coming back. Its
// text and JSON forms are digest_text and digest_json.
// Snapshots are folded in one at a time and may be dropped right after.
// Faults are counted by name, commands by command line, queries by
// fingerprint and requests by domain and request key, each list in
// DIGEST_COUNTERS counters per incident, so a store of millions of distinct
// commands or queries costs no more than a small one; a name or command is
// kept for grouping up to DIGEST_KEY_CAP bytes.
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
#include "kvostats-cli/bin/kvo_read_snapshot/heavy_hitters.h"
#include "kvostats-cli/bin/kvo_read_snapshot/incident_stats.h"
#include "kvostats-cli/bin/kvo_read_snapshot/once_part.h"
#include "kvostats-cli/bin/kvo_read_snapshot/stream_part.h"
#include "kvostats-core/base/error.h"
#include "kvostats-core/base/json_value.h"

namespace kvostats {

/// Most bytes of a text kept for grouping. A longer text groups by its first
/// bytes up to this many (cut between characters), its length and a hash.
inline constexpr std::size_t DIGEST_KEY_CAP = 1024;
/// Counters per incident for each of its lists: faults, commands, kinds of
/// queries and kinds of requests. Counts stay exact while a list of an
/// incident holds no more entries than this; past that the least counted
/// give way, and every count is an upper bound within the list's error bound.
/// With keys and examples of a few hundred bytes, a list of an incident stays
/// well under a MiB.
inline constexpr std::size_t DIGEST_COUNTERS = 1000;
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
  friend bool operator<(const TextKeyView& a, const TextKeyView& b) {
    return std::tie(a.head, a.length, a.hash) < std::tie(b.head, b.length, b.hash);
  }

  /// The one text a counter keeps the key as: a whole text as it is, a cut
  /// one as its head, padded, with its head's size, length and hash after it,
  /// longer than any whole text so that none reads as another. Made in
  /// `buffer` when it is not the head itself.
  std::string_view counted(std::string& buffer) const;
  /// The key back from a text made by counted(); valid as long as that text.
  static TextKeyView of_counted(std::string_view counted);
};

/// Where a text was first seen: the snapshot's `dump_time` and the entry's
/// position in its section (for processes, in the key order of `snap_proc`).
struct FirstSeen {
  std::int64_t time = 0;
  std::uint64_t index = 0;
  friend auto operator<=>(const FirstSeen&, const FirstSeen&) = default;
};

/// A fault that was hit: in how many snapshots (at most, when the faults of
/// its incident are not counted exactly), and its largest value there.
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

/// What the digest keeps of a command besides the snapshots it ran in.
struct CommandFigures {
  HighestFigure max_cpu;
  HighestFigure max_mem;
  std::optional<FirstSeen> first;  ///< of its earliest entry; none until one is seen

  void seen_at(FirstSeen entry);
  void merge(const CommandFigures& other);
};

/// A command: in how many snapshots it ran (at most, when the commands of its
/// incident are not counted exactly), and its figures there.
struct CommandTally {
  std::uint64_t snapshots = 0;
  CommandFigures figures;
};

/// Appends the key under which a request for `path` on `domain` is counted:
/// the domain and the path's http_request_key.
void request_group_key(std::string_view domain, std::string_view path, std::string& appended_to);
/// A request's example as a group keeps it, and read back: the domain and
/// the path in one text (a domain cut short by the example cap reads shorter).
std::string request_example(std::string_view domain, std::string_view path);
/// The same, appended to `appended_to`.
void request_example(std::string_view domain, std::string_view path, std::string& appended_to);
struct RequestExample {
  std::string_view domain;
  std::string_view path;
};
RequestExample split_request_example(std::string_view example);

/// How far the counts of a section may be trusted: exact, or each count at
/// most `error` above the true one, and a kind no longer listed seen at most
/// `error` times.
struct CountBound {
  bool exact = true;
  std::uint64_t error = 0;
  template <typename Extra>
  static CountBound of(const KeyCounters<Extra>& counted) {
    return {counted.exact(), counted.error_bound()};
  }
};

/// What one incident was made of.
struct IncidentTally {
  std::int64_t to = 0;  ///< the latest `dump_time`
  std::uint64_t snapshots = 0;
  /// Faults hit, by the counted text of their name's key (TextKeyView::counted),
  /// each counted once a snapshot, with its largest value.
  KeyCounters<FaultPeak> faults{DIGEST_COUNTERS};
  /// Commands by the counted text of their key, each counted once a snapshot.
  KeyCounters<CommandFigures> commands{DIGEST_COUNTERS};
  /// Queries by sql_fingerprint, each with its earliest example.
  HeavyHitters queries{DIGEST_COUNTERS};
  /// Requests by request_group_key, each with its earliest request_example.
  HeavyHitters urls{DIGEST_COUNTERS};
};

/// One incident with its lists ranked and cut: faults by snapshots, then
/// name; commands by highest CPU (none last), snapshots, then command;
/// queries and URLs by count, then their example's position.
/// Its entries point into the digest it came from.
struct RankedIncident {
  IncidentKey key;
  std::int64_t to = 0;  ///< the latest `dump_time`
  std::uint64_t snapshots = 0;
  /// Distinct faults, commands, kinds of queries and of URLs counted, listed
  /// or not (those still counted when not exact).
  std::size_t fault_total = 0, command_total = 0, query_total = 0, url_total = 0;
  CountBound fault_bound, command_bound, query_bound, url_bound;
  std::vector<const std::pair<const TextKey, FaultTally>*> faults;
  std::vector<const std::pair<const TextKey, CommandTally>*> commands;
  std::vector<const HeavyHitter*> queries;
  std::vector<const HeavyHitter*> urls;
};

/// One snapshot document counted on its own, wherever it was read: adding it
/// to a digest then only merges counts, keys already made.
struct SnapshotTally {
  IncidentKey incident;
  std::int64_t time = 0;  ///< its `dump_time`
  /// Its faults and commands, each counted once, then into the incident's.
  OncePart<FaultPeak> faults{DIGEST_COUNTERS};
  OncePart<CommandFigures> commands{DIGEST_COUNTERS};
  /// Its queries and requests as they came, counted into the incident's.
  StreamPart queries{DIGEST_COUNTERS};
  StreamPart urls{DIGEST_COUNTERS};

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
  /// Every account not finished yet is finished here with `top` (see
  /// finish_account), so that the lists are held once, by the digest; nothing
  /// is to be folded in afterwards. Valid while the digest is unchanged.
  std::vector<RankedIncident> ranked(std::size_t top);

  bool empty() const { return incidents_.empty() && finished_.empty(); }

 private:
  /// An incident ranked by finish_account: its entries, kept in rank order.
  struct Finished {
    RankedIncident heading;  ///< without its entries
    std::vector<std::pair<const TextKey, FaultTally>> faults;
    std::vector<std::pair<const TextKey, CommandTally>> commands;
    std::vector<HeavyHitter> queries;
    std::vector<HeavyHitter> urls;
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

/*
 * Checks that digest_store, which folds each document as the walk hands it over and ranks an
 * account once its last directory is read, gives the same text output, JSON output and events as
 * folding every document scan_snapshots lists. The store is built so that documents lie in other
 * accounts' directories, which sends some account down the recount path. The cases vary the
 * account, the list length, the worker count and the entry cap. Both sides capture their own
 * events, so warnings and cap errors are compared as text too.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/store_digest.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/digest_json.h"
#include "kvostats-cli/bin/kvo_read_snapshot/digest_sources.h"
#include "kvostats-cli/bin/kvo_read_snapshot/digest_text.h"
#include "kvostats-cli/bin/kvo_read_snapshot/output_test_support.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_scan.h"
#include "kvostats-cli/bin/kvo_read_snapshot/store_test_support.h"

namespace kvostats {
namespace {

using testing::CapturedEvents;
using testing::TempDir;

// Callbacks that return nothing, so both outputs depend on the digest alone.
std::optional<std::string> no_names(std::int64_t) { return std::nullopt; }
std::optional<json::Value> nothing_again(std::int64_t, std::int64_t) { return std::nullopt; }

std::string events_text(const CapturedEvents& events) {
  std::string record;
  // One line per event: its numeric level and its message, with the target left out.
  for (const auto& e : events.events) record += std::to_string(static_cast<int>(e.level)) + " " + e.message + "\n";
  return record;
}

// A digest as both outputs show it.
std::string shown(IncidentDigest& digest, std::size_t top) {
  return testing::captured_output([&](OutputSink& s) { return write_incident_digest_text(digest, top, no_names, s); }) +
         testing::captured_output(
             [&](OutputSink& s) { return write_incident_digest_json(digest, top, no_names, nothing_again, s); });
}

// What the digest must be: every document the scan lists folded in, with the
// scan's events.
std::string everything_folded(std::optional<std::uint32_t> uid, const std::string& root, std::size_t top,
                              const ScanLimits& limits) {
  CapturedEvents events;
  // The range 0 to 1000 holds every timestamp fill_misplaced_store writes (100 to 144), so only
  // caps and unreadable files keep a document out.
  const auto documents = scan_snapshots(uid, 0, 1000, root, limits, members_read_by_digest());
  // The error report follows the events, so a one-account cap error compares equal on both sides.
  if (!documents) return events_text(events) + documents.error().report();
  IncidentDigest digest;
  for (const json::Value& doc : *documents) digest.add(doc);
  return events_text(events) + shown(digest, top);
}

std::string store_digest(std::optional<std::uint32_t> uid, const std::string& root, std::size_t top,
                         const ScanLimits& limits) {
  CapturedEvents events;
  // Same range as everything_folded, so both sides see the same files.
  auto digest = digest_store(uid, 0, 1000, top, root, limits);
  if (!digest) return events_text(events) + digest.error().report();
  return events_text(events) + shown(*digest, top);
}

// Five directories of four accounts ("+1000" and "1000" are both uid 1000).
// Every directory holds snapshots of its own account and one of every other
// account, so whatever the listing order, some account has documents both
// before and after its last directory; and snapshots of uid 7, which has no
// directory, of a text uid and an unreadable file.
void fill_misplaced_store(const TempDir& store) {
  // "+1000" and "1000" parse to the same uid, so which of them is last in the listing decides when
  // uid 1000 is ranked.
  const std::vector<std::string> dirs = {"1000", "+1000", "1001", "1002", "1003"};
  const std::vector<std::string> uids = {"1000", "1001", "1002", "1003", "7", "\"1000\""};
  int time = 100;
  for (std::size_t d = 0; d < dirs.size(); ++d) {
    const std::string dir = testing::mkdir_in(store, dirs[d]);
    // Eight documents per directory: the six uids listed, then two of the directory's own uid with
    // any '+' stripped ("+1000" gives "1000").
    for (std::size_t i = 0; i < uids.size() + 2; ++i, ++time) {
      const std::string uid = i < uids.size() ? uids[i] : std::string(dirs[d].substr(dirs[d].find_first_not_of('+')));
      const std::string doc =
          "{\"uid\": " + uid + ", \"incident_start_time\": " + std::to_string(100 + (time % 3) * 100) +
          ", \"dump_time\": " + std::to_string(time) + ", \"snap_faults\": {\"f" + std::to_string(time % 4) +
          "\": 1}, \"snap_proc\": {\"a\": {\"CMD\": \"c" + std::to_string(time % 5) + "\", \"CPU\": \"" +
          std::to_string(time % 7) + "\"}}, \"snap_sql\": [[0, 0, \"SELECT " + std::to_string(time % 6) +
          "\"], [0, 0, \"SELECT 1\"]], \"snap_http\": [[0, \"d\", 0, \"/p" + std::to_string(time % 2) + "\"]]}";
      // Each file is named by the running time, so every timestamp is unique; nine files per
      // directory over five directories use 100 to 144.
      testing::put(dir + "/" + std::to_string(time) + ".snapshot", testing::zlib_compress(doc));
    }
    // The unreadable file also uses up a time and gives a read-error event on both sides.
    testing::put(dir + "/" + std::to_string(time++) + ".snapshot", "unreadable");
  }
}

TEST(StoreDigest, IsEverythingTheScanListsFoldedWhereverADocumentLies) {
  // Fixes the local time zone for both sides of the comparison.
  setenv("TZ", "UTC", 1);
  tzset();
  TempDir store;
  fill_misplaced_store(store);
  struct Case {
    std::optional<std::uint32_t> uid;
    std::size_t top;
    ScanLimits limits;
  };
  // There are 45 files in range, so an entry cap of 30 cuts an all-accounts walk with a warning
  // and partial results. For uid 1000 only "<root>/1000" is walked, and its nine files exceed a
  // cap of 3, so both sides fail with the cap error. Uid 4000 has no directory and gives an empty
  // digest.
  const std::vector<Case> cases = {
      {std::nullopt, 5, {.workers = 1}},
      {std::nullopt, 1, {.workers = 3}},
      {std::nullopt, 0, {.workers = 2}},
      {std::nullopt, 2, {.entry_cap = 30, .workers = 2}},
      {1000, 2, {.workers = 2}},
      {1000, 2, {.entry_cap = 3, .workers = 1}},
      {4000, 2, {}},
  };
  for (const Case& c : cases) {
    const std::string expected = everything_folded(c.uid, store.str(), c.top, c.limits);
    EXPECT_EQ(store_digest(c.uid, store.str(), c.top, c.limits), expected)
        << "uid " << c.uid.value_or(0) << ", top " << c.top << ", entry cap " << c.limits.entry_cap;
  }
}

}  // namespace
}  // namespace kvostats

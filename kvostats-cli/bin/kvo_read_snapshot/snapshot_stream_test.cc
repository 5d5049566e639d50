/*
 * Checks the rendering streams against scan_snapshots: for the same store, limits and kept
 * members, a stream must give the same events, documents and errors in the same order, whatever
 * the worker count. The helpers turn each run into one text record so a scan and a stream compare
 * as plain strings. stream_record also keeps the events seen at the first visit, to show that the
 * first walk raised them all. Further tests cover the order key read in part, the retained-heap
 * cap, a failing visitor, a file removed between the two reads, and the earliest-files backlog
 * with its resume time.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_scan.h"
#include "kvostats-cli/bin/kvo_read_snapshot/store_test_support.h"
#include "kvostats-core/base/json_writer.h"

namespace kvostats {
namespace {

using testing::CapturedEvents;
using testing::Event;
using testing::TempDir;

// One line per event, its level as a number then its message, so the events of two runs compare as
// text.
std::string events_text(const CapturedEvents& events) {
  std::string record;
  for (const Event& e : events.events) record += std::to_string(static_cast<int>(e.level)) + " " + e.message + "\n";
  return record;
}

// Everything a scan shows: its events in order, then its documents or its error.
std::string scan_record(std::optional<std::uint32_t> uid, const std::string& root, const ScanLimits& limits,
                        const KeptMembers& kept) {
  delivered.clear();
  CapturedEvents events;
  // The range 0 to 1000 is the one stream_record passes, so both runs look at the same files.
  const auto result = scan_snapshots(uid, 0, 1000, root, limits, kept);
  std::string record = events_text(events);
  // On failure the events still come first, then the error's report, the same shape stream_record
  // returns.
  if (!result) return record + result.error().report();
  // Compact layout is what compact() renders for the stream, so documents compare byte for byte.
  for (const json::Value& doc : *result) record += json::document(doc, json::Layout::Compact);
  return record;
}

// Each document as its compact JSON text, rendered where it was read.
std::string compact(const std::string&, json::Value&& doc) { return json::document(doc, json::Layout::Compact); }

// A stream of each document's compact text into `visit`.
RenderedStream compact_stream(RenderedSnapshotVisitor visit) { return {nullptr, compact, std::move(visit)}; }

// The same for a stream: events before the first document, then the documents.
std::string stream_record(std::optional<std::uint32_t> uid, const std::string& root, const ScanLimits& limits,
                          const KeptMembers& kept) {
  delivered.clear();
  CapturedEvents events;
  std::string documents;
  std::string events_at_first;
  bool first = true;
  const auto result = stream_rendered_snapshots(uid, 0, 1000,
                                                compact_stream([&](const std::string& path, std::string&& doc) {
                                                  // Holds the events recorded before any text was
                                                  // visited, to be compared with every event of the
                                                  // run.
                                                  if (first) events_at_first = events_text(events);
                                                  first = false;
                                                  EXPECT_TRUE(path.starts_with(root + "/")) << path;
                                                  documents += doc;
                                                  return Result<void>();
                                                }),
                                                root, limits, kept);
  // Taken after the call, so it also holds anything raised by the second read; the check below
  // allows nothing new after the first visit.
  const std::string all_events = events_text(events);
  // Every event comes from the first pass, before anything is visited.
  if (!first) {
    EXPECT_EQ(events_at_first, all_events);
  }
  // The scan's record of a failure has no documents, so equality here also requires that a failing
  // stream visited none.
  if (!result) return all_events + documents + result.error().report();
  return all_events + documents;
}

TEST(SnapshotStream, VisitsWhatTheScanListsInItsOrderWithItsEventsAndErrors) {
  // Every combination of setting, account choice, kept members and 1 to 3 workers must reproduce
  // the one-worker scan's record exactly.
  TempDir store;
  testing::fill_mixed_store(store);
  const std::string root = store.str();
  std::string last_account;
  // The last name in listing order other than . and .. is the account directory listed last, so
  // one setting fails a listing after every other directory was read.
  for (const std::string& name : testing::listing_order(root)) {
    if (name != "." && name != "..") last_account = name;
  }
  struct Setting {
    std::string name;
    ScanLimits limits;
    std::string failing_dir;
  };
  // The entry cap of 1700 limits what is examined; the two failure settings name account 1002 or
  // the last listed account as failing_dir.
  const std::vector<Setting> settings = {
      {"no cap", {}, ""},
      {"entry cap", {.entry_cap = 1700}, ""},
      {"directory read failure", {}, "1002"},
      {"last directory read failure", {}, last_account},
  };
  const std::vector<KeptMembers> kepts = {KeptMembers::all(), KeptMembers::only({"dump_time", "uid", "snap_sql"})};
  for (const Setting& s : settings) {
    // failing_listing and failing_after are set once per setting, so every run inside this loop,
    // scan and stream alike, sees the same setting.
    failing_listing = s.failing_dir.empty() ? "" : root + "/" + s.failing_dir;
    failing_after = 200;
    // nullopt covers every account and 1002 just one; per the header a one-account stream fails
    // before visiting anything, while an all-accounts stream warns and goes on.
    for (const std::optional<std::uint32_t> uid : {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(1002)}) {
      for (const KeptMembers& kept : kepts) {
        ScanLimits one = s.limits;
        one.workers = 1;
        // The reference is always a one-worker scan, so any difference in order or events that
        // depends on the worker count shows up.
        const std::string expected = scan_record(uid, root, one, kept);
        for (const std::size_t workers : {1u, 2u, 3u}) {
          ScanLimits several = s.limits;
          several.workers = workers;
          EXPECT_EQ(stream_record(uid, root, several, kept), expected)
              << s.name << ", uid " << uid.value_or(0) << ", " << workers << " workers";
        }
      }
    }
  }
  // Cleared so the failing setting does not reach the tests that follow.
  failing_listing.clear();
}

// The order pass builds only dump_time and uid of each document; every
// document whose key or verdict hangs on the rest of its text must still land
// where the whole read puts it, with the same events.
TEST(SnapshotStream, OrderKeyReadInPartMatchesTheWholeDocument) {
  // Nine documents in one account, each file named by its index, so the stream's order key read in
  // part is set against the whole read of the same text.
  TempDir store;
  const std::string account = testing::mkdir_in(store, "1000");
  const std::vector<std::string> documents = {
      R"({"dump_time": 50, "uid": 1, "dump_time": 1})",                // the later member wins
      R"({"uid": 9, "uid": 0, "dump_time": 3})",                       // so does the later uid
      R"([{"dump_time": 0}, {"uid": 7}])",                              // not an object: key 0, 0
      R"({"nested": {"dump_time": -5}, "dump_time": 4, "uid": 2})",    // only the top level counts
      R"({"dump_time": 2, "uid": 1} trailing)",                        // invalid after the keys
      R"({"dump_time": 2, "uid": 1, "pad": [1, })",                     // invalid after the keys
      R"({"dump_time": 3, "uid": 2, "id": "tie"})",                     // ties broken by uid
      R"({"dump_time": "3", "uid": -1})",                               // neither is an integer
      R"({"dump_time": 3, "uid": 1, "pad": "\ud800"})",                 // escapes past the keys
  };
  for (std::size_t i = 0; i < documents.size(); ++i) {
    testing::put(account + "/" + std::to_string(i) + ".snapshot", documents[i]);
  }
  const std::string root = store.str();
  ScanLimits one;
  one.workers = 1;
  // The whole read with one worker is the reference; a document the partial key read placed or
  // judged differently would move or change an event.
  const std::string expected = scan_record(std::nullopt, root, one, KeptMembers::all());
  for (const std::size_t workers : {1u, 2u}) {
    ScanLimits several;
    several.workers = workers;
    EXPECT_EQ(stream_record(std::nullopt, root, several, KeptMembers::all()), expected) << workers << " workers";
  }
}

// Fifty documents each padded with 1000 characters overflow a heap_cap of 10000, so the scan
// fails, while the stream, which does not use heap_cap, still delivers all fifty.
TEST(SnapshotStream, RetainedHeapCapDoesNotCutTheStream) {
  TempDir store;
  const std::string account = testing::mkdir_in(store, "1000");
  // File i holds dump_time 100 - i, so file names run opposite to dump_time: 0.snapshot has 100
  // and 49.snapshot has 51.
  for (int i = 0; i < 50; ++i) {
    testing::put(account + "/" + std::to_string(i) + ".snapshot",
                 "{\"dump_time\": " + std::to_string(100 - i) + ", \"pad\": \"" + std::string(1000, 'x') + "\"}");
  }
  const ScanLimits small_heap{.heap_cap = 10000};
  ASSERT_FALSE(scan_snapshots(1000, 0, 100, store.str(), small_heap).has_value());
  std::vector<std::int64_t> times;
  // Renders each document down to its dump_time as text, so only short strings reach the visitor.
  const RenderedStream dump_times{nullptr,
                                  [](const std::string&, json::Value&& doc) { return std::to_string(doc.find("dump_time")->as_uint()); },
                                  [&](const std::string&, std::string&& time) -> Result<void> {
                                    times.push_back(std::stoll(time));
                                    return {};
                                  }};
  const auto result = stream_rendered_snapshots(1000, 0, 100, dump_times, store.str(), small_heap);
  ASSERT_TRUE(result.has_value()) << result.error().report();
  ASSERT_EQ(times.size(), 50u);
  // Visited in dump_time order: times[0] is 51 from 49.snapshot, and times[49] is 100 from
  // 0.snapshot.
  for (std::size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], 51 + static_cast<std::int64_t>(i));
}

// The visitor fails on its tenth call; the stream must return that same error and make no further
// call, with one worker and with three.
TEST(SnapshotStream, VisitorErrorEndsTheStream) {
  TempDir store;
  const std::string account = testing::mkdir_in(store, "1000");
  for (int i = 0; i < 100; ++i) {
    // File i holds dump_time i, for files 0 to 99, all named inside the range 0 to 100.
    testing::put(account + "/" + std::to_string(i) + ".snapshot", "{\"dump_time\": " + std::to_string(i) + "}");
  }
  for (const std::size_t workers : {1u, 3u}) {
    int visits = 0;
    const auto result = stream_rendered_snapshots(std::nullopt, 0, 100,
                                                  compact_stream([&](const std::string&, std::string&&) -> Result<void> {
                                                    if (++visits == 10) return std::unexpected(Error("Broken pipe"));
                                                    return {};
                                                  }),
                                                  store.str(), {.workers = workers});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Broken pipe");
    // Exactly ten calls with three workers too: no text reaches the visitor after the one that
    // failed.
    EXPECT_EQ(visits, 10) << workers << " workers";
  }
}

// Removing 2.snapshot during the first visit must skip it with the scan's read-failure event, not
// fail the stream.
TEST(SnapshotStream, FileThatVanishesBetweenTheReadsIsSkippedWithTheScanEvent) {
  TempDir store;
  const std::string account = testing::mkdir_in(store, "1000");
  for (int i = 0; i < 3; ++i) {
    testing::put(account + "/" + std::to_string(i) + ".snapshot", "{\"dump_time\": " + std::to_string(i) + "}");
  }
  CapturedEvents events;
  std::vector<std::string> seen;
  const auto result = stream_rendered_snapshots(1000, 0, 10,
                                                compact_stream([&](const std::string& path, std::string&&) {
                                                  seen.push_back(path);
                                                  // By the first visit the first walk is over, so
                                                  // 2.snapshot is already in the sorted list and only
                                                  // its second read finds it gone.
                                                  if (seen.size() == 1) ::unlink((account + "/2.snapshot").c_str());
                                                  return Result<void>();
                                                }),
                                                store.str(), {.workers = 1});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{account + "/0.snapshot", account + "/1.snapshot"}));
  // The single event comes from the second read; the first read had found all three files.
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].message,
            "Failed to read snapshot " + account + "/2.snapshot: Failed to open " + account + "/2.snapshot");
}

// A backlog larger than the cap: the earliest files by name time then uid are
// visited in order, whatever order the listing gives, and every file left out
// is named at or after the time the next run resumes from.
TEST(SnapshotStream, EarliestFilesWithinTheCapAndWhereTheRestResumes) {
  struct Case {
    std::uint64_t cap;
    std::optional<std::uint32_t> uid;
    std::vector<std::string> visited;  ///< "<uid>@<time>"
    std::uint64_t remaining;
    std::int64_t resume;
  };
  TempDir store;
  // Two accounts with the same seconds, made latest first.
  for (const char* account : {"1001", "1000"}) {
    const std::string dir = testing::mkdir_in(store, account);
    for (int t = 9; t >= 5; --t) {
      testing::put(dir + "/" + std::to_string(t) + ".snapshot",
                   "{\"dump_time\": " + std::to_string(t) + ", \"uid\": " + account + "}");
    }
  }
  // Cap 3 over all accounts keeps 1000@5, 1001@5 and 1000@6, the uid breaking the tie at time 5;
  // the other 7 are counted, the earliest being 1001@6, so resume is 6. Cap 4 leaves 6 with resume
  // 7. Cap 10 keeps all ten, so remaining is 0 and resume stays at its default 0. Account 1001
  // alone with cap 2 keeps times 5 and 6 and leaves 7, 8 and 9: three, resume 7.
  const std::vector<Case> cases = {
      {3, std::nullopt, {"1000@5", "1001@5", "1000@6"}, 7, 6},
      {4, std::nullopt, {"1000@5", "1001@5", "1000@6", "1001@6"}, 6, 7},
      {10, std::nullopt, {"1000@5", "1001@5", "1000@6", "1001@6", "1000@7", "1001@7", "1000@8", "1001@8", "1000@9", "1001@9"}, 0, 0},
      {2, 1001, {"1001@5", "1001@6"}, 3, 7},
  };
  for (const Case& c : cases) {
    std::vector<std::string> visited;
    const RenderedStream stream{nullptr,
                                [](const std::string&, json::Value&& doc) {
                                  // Each text is uid@dump_time, so the visited list shows both
                                  // which files were kept and their order.
                                  return std::to_string(doc.find("uid")->as_uint()) + "@" +
                                         std::to_string(doc.find("dump_time")->as_uint());
                                },
                                [&](const std::string&, std::string&& text) -> Result<void> {
                                  visited.push_back(std::move(text));
                                  return {};
                                }};
    // The range 0 to 100 covers every name time, so only the cap decides what is visited.
    const auto backlog = stream_earliest_snapshots(c.uid, 0, 100, stream, store.str(), {.entry_cap = c.cap});
    ASSERT_TRUE(backlog.has_value()) << backlog.error().report();
    EXPECT_EQ(visited, c.visited) << c.cap;
    EXPECT_EQ(backlog->remaining, c.remaining) << c.cap;
    EXPECT_EQ(backlog->resume, c.resume) << c.cap;
  }
}

}  // namespace
}  // namespace kvostats

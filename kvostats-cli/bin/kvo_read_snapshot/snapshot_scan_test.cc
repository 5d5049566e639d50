/*
 * Tests the held scan against stores built in temporary directories: each test writes account
 * directories and snapshot files, runs scan_snapshots or scan_rendered_snapshots, and compares the
 * returned documents (by their "id" or dump time), the events captured during the scan, and any
 * error. Caps are exercised with small ScanLimits and again at the real entry cap. The worker
 * tests reduce each scan to one record: its events, then its documents or its error. They require
 * every worker count, trimmed or rendered, to give the record of one worker; around those scans
 * they set the shared failing_listing and failing_after and clear failing_listing afterwards.
 * Scans that need dropped rights or an address-space limit run in forked children, which report
 * back through a pipe or an exit code.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_scan.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "kvostats-cli/bin/kvo_read_snapshot/diagnostics.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_file.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_json_output.h"
#include "kvostats-cli/bin/kvo_read_snapshot/store_test_support.h"
#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/json_writer.h"
#include "kvostats-core/base/unique_fd.h"
#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::zlib_compress;
using testing::CapturedEvents;
using testing::Event;
using testing::fill_mixed_store;
using testing::listing_order;
using testing::mkdir_in;
using testing::put;

// The "id" member of each document, in result order.
std::vector<std::string> ids(const SnapshotList& list) {
  std::vector<std::string> out;
  for (const json::Value& doc : list) {
    const json::Value* id = doc.find("id");
    // Documents without a string "id", such as the array files, show as "?", so they still hold
    // their place in the order.
    out.push_back(id != nullptr && id->is_string() ? std::string(id->as_string()) : "?");
  }
  return out;
}

// Each value is charged 32 bytes plus the bytes of its string, and each object member a further 32
// plus the bytes of its name, on top of its value. So {"a":"xy"} is 32 for the object, 32 + 1 for
// member "a" and 32 + 2 for "xy", 99 in all, while [1,"abc",[]] is 32 + 32 + 35 + 32 = 131, with
// no charge per array element.
TEST(RetainedSizeEstimate, ChargesValuesNamesAndMembers) {
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"null", 32},
      {"true", 32},
      {"-5", 32},
      {"1.5", 32},
      {"\"\"", 32},
      {"\"xy\"", 34},
      {"[]", 32},
      {"{}", 32},
      {R"({"a":"xy"})", 99},
      {"[1,\"abc\",[]]", 32 + 32 + 35 + 32},
      {R"({"ab":{"c":[null]}})", 32 + (32 + 2 + (32 + (32 + 1 + (32 + 32))))},
      // The estimate counts the bytes of strings, not characters.
      {"\"\xc3\xa9\"", 34},
  };
  for (const auto& [text, expected] : cases) {
    const auto value = json::parse(text, {127, json::Duplicates::LaterWins});
    ASSERT_TRUE(value.has_value()) << text;
    EXPECT_EQ(retained_size_estimate(*value), expected) << text;
  }
}

// Only names made of an optionally signed decimal number followed by exactly ".snapshot" are
// taken: "+1700000001" counts as 1700000001 and "-5" as -5. An empty or non-numeric stem, a
// leading space, a suffix after ".snapshot", an upper-case extension or no extension leave the
// file out.
TEST(SnapshotScan, SelectsFilesByNameAndInclusiveRange) {
  TempDir store;
  const std::string account = mkdir_in(store, "1000");
  const std::vector<std::string> names = {
      "1700000000.snapshot",  "+1700000001.snapshot",   "1700000002.snapshot",
      "1699999999.snapshot",  "-5.snapshot",            "x.snapshot",
      ".snapshot",            "1700000000.snapshot.tmp", "1700000000.SNAPSHOT",
      " 1700000000.snapshot", "1700000000",
  };
  // Each file's "id" is its own name, so the result shows exactly which files were read.
  for (const std::string& name : names) put(account + "/" + name, R"({"id": ")" + name + R"("})");

  CapturedEvents events;
  struct RangeCase {
    std::int64_t from;
    std::int64_t to;
    std::set<std::string> expected;
  };
  // Both ends of the range are inclusive, and a range with from greater than to selects nothing
  // rather than failing.
  const std::vector<RangeCase> cases = {
      {1700000000, 1700000001, {"1700000000.snapshot", "+1700000001.snapshot"}},
      {1700000000, 1700000000, {"1700000000.snapshot"}},
      {1700000001, 1700000002, {"+1700000001.snapshot", "1700000002.snapshot"}},
      {-5, -5, {"-5.snapshot"}},
      {INT64_MIN, INT64_MAX,
       {"1700000000.snapshot", "+1700000001.snapshot", "1700000002.snapshot", "1699999999.snapshot",
        "-5.snapshot"}},
      {1700000001, 1700000000, {}},
  };
  for (const RangeCase& c : cases) {
    // Every case runs for the one account and for all accounts, which must agree on a store
    // holding a single account.
    for (const std::optional<std::uint32_t> uid : {std::optional<std::uint32_t>(1000), std::optional<std::uint32_t>()}) {
      const auto result = scan_snapshots(uid, c.from, c.to, store.str());
      ASSERT_TRUE(result.has_value()) << result.error().report();
      const auto got = ids(*result);
      EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), c.expected) << c.from << ".." << c.to;
      // Comparing sizes as well as sets catches a file returned twice.
      EXPECT_EQ(got.size(), c.expected.size());
    }
  }
  EXPECT_TRUE(events.events.empty()) << "files with other names must not be opened";
}

// In an all-accounts scan a directory is kept when its name parses as a 32-bit uid, sign and
// leading zeros allowed, so "+1000", "001000" and "4294967295" count but "-1", "4294967296",
// "abc", "1000.old" and "target" do not. A one-account scan reaches only the directory named by
// the plain decimal uid.
TEST(SnapshotScan, AccountDirectories) {
  TempDir store;
  for (const std::string name : {"1000", "+1000", "001000", "4294967295", "-1", "abc", "4294967296",
                                 "1000.old", "target"}) {
    put(mkdir_in(store, name) + "/5.snapshot", R"({"id": ")" + name + R"("})");
  }
  // A regular file named like an account is passed over without error in both modes.
  put((store / "1001").string(), "not a directory");
  // The symlink 1002 is followed, so the documents of "target" appear once, under 1002, in the
  // all-accounts scan and for uid 1002.
  fs::create_directory_symlink(store / "target", store / "1002");

  const std::vector<std::pair<std::optional<std::uint32_t>, std::set<std::string>>> cases = {
      {std::nullopt, {"1000", "+1000", "001000", "4294967295", "target"}},
      {1000, {"1000"}},
      {1002, {"target"}},
      {4294967295u, {"4294967295"}},
      {1001, {}},
      {1, {}},
  };
  for (const auto& [uid, expected] : cases) {
    const auto result = scan_snapshots(uid, 0, 10, store.str());
    ASSERT_TRUE(result.has_value()) << result.error().report();
    const auto got = ids(*result);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected) << uid.value_or(0);
    EXPECT_EQ(got.size(), expected.size());
  }
}

TEST(SnapshotScan, OrdersByDumpTimeThenUidKeepingScanOrderForTies) {
  TempDir store;
  const std::string account = mkdir_in(store, "1000");
  struct Doc {
    std::string members;
    std::int64_t dump_time;  // the key the document must sort by
    std::uint64_t uid;
  };
  // The keys show the extraction rules. A dump_time is used when it is an integer within int64, or
  // a string holding one with an optional sign; anything else, or its absence, gives 0. A uid is
  // used only as a non-negative integer, so -1, "1000" and 1.5 all give 0, while
  // 18446744073709551615 is kept whole.
  const std::vector<Doc> docs = {
      {R"("dump_time": "-5")", -5, 0},
      {R"("uid": 3)", 0, 3},
      {R"("dump_time": 18446744073709551615, "uid": 1)", 0, 1},
      {R"("dump_time": 1.0, "uid": 1)", 0, 1},
      {R"("dump_time": 1, "uid": -1)", 1, 0},
      {R"("dump_time": "1", "uid": "1000")", 1, 0},
      {R"("dump_time": 1, "uid": 1.5)", 1, 0},
      {R"("dump_time": 1)", 1, 0},
      {R"("dump_time": "+1")", 1, 0},
      {R"("dump_time": 1, "uid": 2)", 1, 2},
      {R"("dump_time": 1, "uid": 10)", 1, 10},
      {R"("dump_time": 1, "uid": 18446744073709551615)", 1, UINT64_MAX},
      {R"("dump_time": 2, "uid": 0)", 2, 0},
      {R"("dump_time": -9223372036854775808)", INT64_MIN, 0},
  };
  // File n holds docs[n] with "id" n; one more file holds an array (key 0, 0).
  for (std::size_t n = 0; n < docs.size(); ++n) {
    put(account + "/" + std::to_string(n) + ".snapshot",
        "{\"id\": \"" + std::to_string(n) + "\", " + docs[n].members + "}");
  }
  const std::size_t array_file = docs.size();
  // An array has no members to read, so it sorts with key (0, 0) among the documents lacking both
  // keys.
  put(account + "/" + std::to_string(array_file) + ".snapshot", "[1, 2]");

  // Expected: by key, and documents with equal keys in the order of the listing.
  std::vector<std::tuple<std::int64_t, std::uint64_t, std::size_t, std::string>> keyed;
  std::size_t position = 0;
  // listing_order gives the order in which the directory lists its entries, which is the scan
  // order that ties fall back on. The position element of the tuple makes std::sort reproduce that
  // tie-break.
  for (const std::string& name : listing_order(account)) {
    const auto n = snapshot_file_timestamp(name);
    // Entries that are not snapshot names, such as "." and "..", take no position.
    if (!n) continue;
    const auto i = static_cast<std::size_t>(*n);
    if (i == array_file) {
      keyed.emplace_back(0, 0, position++, "?");
    } else {
      keyed.emplace_back(docs[i].dump_time, docs[i].uid, position++, std::to_string(i));
    }
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> expected;
  for (const auto& k : keyed) expected.push_back(std::get<3>(k));

  const auto result = scan_snapshots(1000, 0, 100, store.str());
  ASSERT_TRUE(result.has_value()) << result.error().report();
  EXPECT_EQ(ids(*result), expected);
}

TEST(SnapshotScan, UnreadableFilesAreSkippedWithDebugEvents) {
  TempDir store;
  const std::string account = mkdir_in(store, "1000");
  put(account + "/1.snapshot", R"({"id": "good"})");
  put(account + "/2.snapshot", zlib_compress(R"({"id": "good zlib"})"));
  // The FIFO and the directory named as snapshots are refused as non-regular files, each with a
  // debug event.
  ASSERT_EQ(::mkfifo((account + "/3.snapshot").c_str(), 0644), 0);
  // This symlink fails at open even though its target is a good file, which is still read once
  // through its own name.
  fs::create_symlink(account + "/1.snapshot", account + "/4.snapshot");
  fs::create_directory(account + "/5.snapshot");
  put(account + "/6.snapshot", "{\"id\": ");
  put(account + "/7.snapshot", zlib_compress(R"({"id": "truncated"})").substr(0, 8));
  // The string plus its two quotes decompresses to two bytes past PER_FILE_DECOMPRESSED_CAP, so
  // file 8 is skipped with a warning instead of a debug event.
  const std::string huge = '"' + std::string(PER_FILE_DECOMPRESSED_CAP, 'a') + '"';
  put(account + "/8.snapshot", zlib_compress(huge));

  const auto path = [&](int n) { return account + "/" + std::to_string(n) + ".snapshot"; };
  const std::vector<Event> expected_events = {
      {Level::Debug, "kvo_read_snapshot",
       "Failed to read snapshot " + path(3) + ": Refusing to read non-regular snapshot file " + path(3)},
      {Level::Debug, "kvo_read_snapshot", "Failed to read snapshot " + path(4) + ": Failed to open " + path(4)},
      {Level::Debug, "kvo_read_snapshot",
       "Failed to read snapshot " + path(5) + ": Refusing to read non-regular snapshot file " + path(5)},
      {Level::Debug, "kvo_read_snapshot", "Failed to read snapshot " + path(6) + ": Invalid snapshot " + path(6)},
      {Level::Debug, "kvo_read_snapshot", "Failed to read snapshot " + path(7) + ": Invalid snapshot " + path(7)},
      {Level::Warn, "kvo_read_snapshot",
       "snapshot " + path(8) +
           " exceeds the per-file 8388608-byte decompressed-size cap; skipped (detail omitted from this result)"},
  };
  for (const std::optional<std::uint32_t> uid : {std::optional<std::uint32_t>(1000), std::optional<std::uint32_t>()}) {
    CapturedEvents events;
    const auto result = scan_snapshots(uid, 0, 100, store.str());
    ASSERT_TRUE(result.has_value()) << result.error().report();
    const auto got = ids(*result);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), (std::set<std::string>{"good", "good zlib"}));
    std::vector<Event> sorted = events.events;
    // Both lists are sorted by the message after its first 24 characters, the length of "Failed to
    // read snapshot ", so the comparison does not depend on the order in which the directory lists
    // the files.
    std::sort(sorted.begin(), sorted.end(), [](const Event& a, const Event& b) { return a.message.substr(24) < b.message.substr(24); });
    std::vector<Event> expected = expected_events;
    std::sort(expected.begin(), expected.end(), [](const Event& a, const Event& b) { return a.message.substr(24) < b.message.substr(24); });
    EXPECT_EQ(sorted, expected);
  }
}

TEST(SnapshotScan, PathsInMessagesReplaceInvalidUtf8) {
  TempDir store;
  const std::string account = mkdir_in(store, "7");
  // The directory name is "7"; the store root itself carries the bad bytes.
  const std::string root = mkdir_in(store, "s\xff");
  fs::rename(account, root + "/7");
  put(root + "/7/1.snapshot", "nope");
  CapturedEvents events;
  const auto result = scan_snapshots(7, 0, 10, root);
  ASSERT_TRUE(result.has_value());
  // The 0xff byte in the root's name shows as U+FFFD, the bytes EF BF BD, in both paths of the
  // message.
  const std::string shown = store.str() + "/s\xef\xbf\xbd/7/1.snapshot";
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].message, "Failed to read snapshot " + shown + ": Invalid snapshot " + shown);
}

TEST(SnapshotScan, StoreRootProblems) {
  TempDir dir;
  const std::string missing = (dir / "missing").string();
  const std::string file = (dir / "file").string();
  put(file, "x");
  const std::string no_account = mkdir_in(dir, "store");
  put(no_account + "/1000", "a regular file");

  CapturedEvents events;
  for (const std::optional<std::uint32_t> uid : {std::optional<std::uint32_t>(1000), std::optional<std::uint32_t>()}) {
    // A missing root reads as an empty store for both kinds of scan.
    const auto result = scan_snapshots(uid, INT64_MIN, INT64_MAX, missing);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->empty());
  }
  const auto one = scan_snapshots(1000, INT64_MIN, INT64_MAX, file);
  ASSERT_TRUE(one.has_value());
  EXPECT_TRUE(one->empty());
  // When the root is a regular file, the one-account scan finds no account directory and returns
  // empty, but the all-accounts scan must list the root and fails, with the OS error as the only
  // cause.
  const auto all = scan_snapshots(std::nullopt, INT64_MIN, INT64_MAX, file);
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error().message, "Failed to read " + file);
  EXPECT_EQ(all.error().causes, std::vector<std::string>{"Not a directory (os error 20)"});
  // An account entry that is a regular file gives an empty one-account result, not an error.
  const auto not_dir = scan_snapshots(1000, INT64_MIN, INT64_MAX, no_account);
  ASSERT_TRUE(not_dir.has_value());
  EXPECT_TRUE(not_dir->empty());
  // None of the scans above raised any event, whether they returned empty or an error.
  EXPECT_TRUE(events.events.empty());
}

// Runs `body` in a child process that has given up the superuser's rights,
// and returns what it wrote to the pipe.
std::string as_nobody(const std::function<std::string()>& body) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  // The child leaves by _exit, so the gtest state and destructors it copied through fork never run
  // twice; it exits with 2 when dropping rights fails and 3 on a short write.
  if (pid == 0) {
    ::close(fds[0]);
    // The group is changed first, because once the user id is given up the process may no longer
    // change its group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
    const std::string out = body();
    const bool ok = ::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    _exit(ok ? 0 : 3);
  }
  ::close(fds[1]);
  UniqueFd read_end(fds[0]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(read_end.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The text counts only if the child exited with status 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return out;
}

TEST(SnapshotScan, AccountDirectoryThatCannotBeListedIsSkipped) {
  TempDir store;
  // The root must be listable by the unprivileged child, whatever mode TempDir gave it.
  ASSERT_EQ(::chmod(store.str().c_str(), 0755), 0);
  put(mkdir_in(store, "1000") + "/5.snapshot", R"({"id": "readable"})");
  put(mkdir_in(store, "1001") + "/5.snapshot", R"({"id": "locked"})");
  ASSERT_EQ(::chmod((store / "1001").c_str(), 0311), 0);  // may be entered, not listed

  const std::string root = store.str();
  // Without superuser rights the mode of 1001 takes effect; the superuser could list it
  // regardless.
  const std::string out = as_nobody([&] {
    CapturedEvents events;
    std::string text;
    for (const std::optional<std::uint32_t> uid : {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(1001)}) {
      const auto result = scan_snapshots(uid, 0, 10, root);
      if (!result) return "error: " + result.error().report();
      for (const std::string& id : ids(*result)) text += id + ",";
      text += ";";
    }
    return text + std::to_string(events.events.size());
  });
  // The all-accounts scan returns only the listable account, the one-account scan of 1001 returns
  // nothing, and neither raises an event or an error.
  EXPECT_EQ(out, "readable,;;0");
}

// A store of one account with `count` tiny documents in range, the n-th with dump time n.
void fill_account(const std::string& dir, std::size_t first, std::size_t count) {
  std::string doc;
  for (std::size_t i = first; i < first + count; ++i) {
    // File i holds only dump_time i, so the dump-time order of the result matches the file
    // numbers.
    doc = "{\"dump_time\":" + std::to_string(i) + "}";
    put(dir + "/" + std::to_string(i) + ".snapshot", doc);
  }
}

TEST(SnapshotScanCaps, SmallEntryCap) {
  TempDir store;
  const std::string a = mkdir_in(store, "1000");
  fill_account(a, 1, 2);
  put(a + "/3.snapshot", "unreadable");  // examined all the same
  put(a + "/999.snapshot", "{}");        // out of range: never counts
  // Files 1, 2 and 3 are in range and reach the cap of 3 without crossing it, so the scan succeeds
  // with the two readable documents.
  const ScanLimits three{.entry_cap = 3, .heap_cap = SCAN_HEAP_CAP};

  const auto exact = scan_snapshots(1000, 1, 100, store.str(), three);
  ASSERT_TRUE(exact.has_value()) << exact.error().report();
  EXPECT_EQ(exact->size(), 2u);

  fill_account(a, 4, 1);
  // Adding file 4 gives four examined files, one past the cap, and the one-account scan fails with
  // no causes.
  const auto over = scan_snapshots(1000, 1, 100, store.str(), three);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message, "snapshot set exceeds the 3-entry cap; narrow the time range");
  EXPECT_TRUE(over.error().causes.empty());
}

TEST(SnapshotScanCaps, HeapCap) {
  TempDir store;
  const std::string a = mkdir_in(store, "1000");
  // Each document {"a":"xy"} is charged 99 bytes.
  for (int i = 1; i <= 3; ++i) put(a + "/" + std::to_string(i) + ".snapshot", R"({"a":"xy"})");
  // The heap cap equals three documents' charge, 3 * 99 = 297 bytes.
  const ScanLimits limits{.entry_cap = SCAN_ENTRY_CAP, .heap_cap = 3 * 99};

  {
    CapturedEvents events;
    // A total equal to the cap is accepted: three documents charge exactly 297 bytes.
    const auto exact = scan_snapshots(1000, 0, 10, store.str(), limits);
    ASSERT_TRUE(exact.has_value()) << exact.error().report();
    EXPECT_EQ(exact->size(), 3u);
    EXPECT_TRUE(events.events.empty());
  }
  put(a + "/4.snapshot", R"({"a":"xy"})");
  // A fourth document brings the total to 396, past 297, and the one-account scan returns none of
  // the documents.
  const auto over = scan_snapshots(1000, 0, 10, store.str(), limits);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message, "snapshot set exceeds the 297-byte retained-heap cap; narrow the time range");
  EXPECT_TRUE(over.error().causes.empty());

  // All accounts: the documents before the one that crossed the cap are kept,
  // and no further directory is looked at.
  put(mkdir_in(store, "1001") + "/5.snapshot", "unreadable");
  CapturedEvents events;
  const auto partial = scan_snapshots(std::nullopt, 0, 10, store.str(), limits);
  ASSERT_TRUE(partial.has_value()) << partial.error().report();
  EXPECT_EQ(partial->size(), 3u);
  const auto root_order = listing_order(store.str());
  const bool a_first = std::find(root_order.begin(), root_order.end(), "1000") <
                       std::find(root_order.begin(), root_order.end(), "1001");
  std::vector<Event> expected;
  // The unreadable file of 1001 is read, raising its debug event, only when 1001 is listed before
  // 1000; once 1000 crosses the cap, no further directory is looked at.
  if (!a_first) {
    expected.push_back({Level::Debug, "kvo_read_snapshot",
                        "Failed to read snapshot " + store.str() + "/1001/5.snapshot: Invalid snapshot " +
                            store.str() + "/1001/5.snapshot"});
  }
  expected.push_back({Level::Warn, "kvo_read_snapshot",
                      "all-user snapshot scan hit the 297-byte retained-heap cap; returning partial "
                      "results (narrow the time range for a complete view)"});
  EXPECT_EQ(events.events, expected);
}

TEST(SnapshotScanCaps, EntryCapAtItsRealValue) {
  ASSERT_EQ(SCAN_ENTRY_CAP, 65536u);
  TempDir store;
  const std::string a = mkdir_in(store, "1000");
  // Files 1 through 65536 are all in range; 0.snapshot lies below it and is not counted.
  fill_account(a, 1, SCAN_ENTRY_CAP);
  put(a + "/0.snapshot", "{}");  // below the range

  CapturedEvents events;
  const auto exact = scan_snapshots(1000, 1, INT64_MAX, store.str());
  ASSERT_TRUE(exact.has_value()) << exact.error().report();
  ASSERT_EQ(exact->size(), SCAN_ENTRY_CAP);
  EXPECT_TRUE(events.events.empty());

  // File 65537 puts the examined count one past the cap.
  fill_account(a, SCAN_ENTRY_CAP + 1, 1);
  const auto over = scan_snapshots(1000, 1, INT64_MAX, store.str());
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message, "snapshot set exceeds the 65536-entry cap; narrow the time range");

  const auto partial = scan_snapshots(std::nullopt, 1, INT64_MAX, store.str());
  ASSERT_TRUE(partial.has_value()) << partial.error().report();
  ASSERT_EQ(partial->size(), SCAN_ENTRY_CAP);
  // Strictly rising dump times show that the partial list is sorted and holds no document twice.
  for (std::size_t i = 1; i < partial->size(); ++i) {
    ASSERT_LT((*partial)[i - 1].find("dump_time")->as_uint(), (*partial)[i].find("dump_time")->as_uint());
  }
  const std::vector<Event> expected = {
      {Level::Warn, "kvo_read_snapshot",
       "all-user snapshot scan hit the 65536-entry examined cap; returning partial results (narrow "
       "the time range for a complete view)"}};
  EXPECT_EQ(events.events, expected);
}

// Everything a scan shows: its events in order, then its documents or its error.
std::string scan_record(std::optional<std::uint32_t> uid, const std::string& root, const ScanLimits& limits,
                        const KeptMembers& kept = KeptMembers::all()) {
  delivered.clear();  // each scan opens the failing listing afresh
  CapturedEvents events;
  const auto result = scan_snapshots(uid, 0, 1000, root, limits, kept);
  std::string record;
  // Levels are written as numbers, so the record compares level, message and order exactly.
  for (const Event& e : events.events) record += std::to_string(static_cast<int>(e.level)) + " " + e.message + "\n";
  if (!result) return record + result.error().report();
  // Documents are concatenated in compact layout, so the record differs if any document's content
  // or position differs.
  for (const json::Value& doc : *result) record += json::document(doc, json::Layout::Compact);
  return record;
}

// The retained-size estimate of every document in [0, 1000] of the store.
std::uint64_t estimate_of_all(const std::string& root) {
  // One worker makes this the reference total; if the scan fails, value_or gives an empty list and
  // a total of 0, after the EXPECT has reported the failure.
  const auto whole = scan_snapshots(std::nullopt, 0, 1000, root, {.workers = 1});
  EXPECT_TRUE(whole.has_value());
  std::uint64_t total = 0;
  for (const json::Value& doc : whole.value_or(SnapshotList())) total += retained_size_estimate(doc);
  return total;
}

TEST(SnapshotScanWorkers, EveryWorkerCountGivesTheOneThreadResult) {
  TempDir store;
  fill_mixed_store(store);
  const std::string root = store.str();
  const std::uint64_t total = estimate_of_all(root);

  // The account listed last holds a sixth of the documents.
  std::string last_account;
  for (const std::string& name : listing_order(root)) {
    if (name != "." && name != "..") last_account = name;
  }
  struct Setting {
    std::string name;
    ScanLimits limits;
    std::string failing_dir;  // a listing that fails part-way, or none
    std::string reached;      // what the one-thread scan of all accounts shows
  };
  const std::string partial = "; returning partial results (narrow the time range for a complete view)";
  // With no cap the mixed store still yields a decompressed-size warning; half the total forces a
  // partial heap-cap result; a listing of 1002 that fails gives an error; a quarter of the total
  // stops the scan before it reaches the last account, whose listing would fail, so a warning
  // appears instead of the error.
  const std::vector<Setting> settings = {
      {"no cap", {}, "", "-byte decompressed-size cap; skipped"},
      {"entry cap", {.entry_cap = 1700}, "", "hit the 1700-entry examined cap" + partial},
      {"heap cap", {.heap_cap = total / 2}, "", "-byte retained-heap cap" + partial},
      {"directory read failure", {}, "1002", "Error: Input/output error (os error 5)\n"},
      {"heap cap before a directory read failure", {.heap_cap = total / 4}, last_account,
       "-byte retained-heap cap" + partial},
  };
  const KeptMembers list_members = KeptMembers::only({"dump_time", "uid"});
  for (const Setting& s : settings) {
    // These shared settings are read while scans list directories; they are set anew for each
    // setting, and failing_listing is cleared after the loop so later tests list normally.
    failing_listing = s.failing_dir.empty() ? "" : root + "/" + s.failing_dir;
    failing_after = 200;
    for (const std::optional<std::uint32_t> uid : {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(1002)}) {
      ScanLimits one = s.limits;
      one.workers = 1;
      const std::string expected = scan_record(uid, root, one);
      // The phrase is checked only for all accounts, because a one-account scan ends at a cap with
      // an error, not the partial-results warning.
      if (!uid) {
        EXPECT_NE(expected.find(s.reached), std::string::npos) << s.name;
      }
      // A trimmed scan keeps only dump_time and uid, so its record is compared with the trimmed
      // one-thread record, not the whole one.
      const std::string expected_trimmed = scan_record(uid, root, one, list_members);
      for (const std::size_t workers : {2u, 3u, 8u}) {
        ScanLimits several = s.limits;
        several.workers = workers;
        // Equal records mean the workers reproduced the events, their order, any error and every
        // document byte for byte.
        EXPECT_EQ(scan_record(uid, root, several), expected) << s.name << ", " << workers << " workers";
        EXPECT_EQ(scan_record(uid, root, several, list_members), expected_trimmed)
            << s.name << ", " << workers << " workers, trimmed";
      }
    }
  }
  failing_listing.clear();
}

// The address space this process has mapped, in bytes.
std::uint64_t mapped_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // VmSize is given in kB; 0 is returned when the line is absent.
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// Eight workers on a store of large documents hold what one thread holds,
// beside each thread's fixed buffers: the files in flight are charged by the
// most they can hold, so no more are read than the heap cap leaves room for,
// and a trimmed scan never builds what it does not keep; a rendering scan
// charges a file for its text as well. Each scan runs in a
// child under an address-space limit of the heap cap and a half (a document
// being built needs more than its tree) above the fixed needs; reading 32
// documents at once, as a window of files counted only by number does,
// needs twice that. Results are those of one thread: the first four
// documents, with the heap-cap warning.
TEST(SnapshotScanWorkers, DocumentsInFlightStayWithinTheHeapCap) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  constexpr std::uint64_t ZEROS = 4000000;  // 8 MB of text, charged 128 MB
  std::string text = "[0";
  // The text has 4,000,000 zeros and is 8,000,001 bytes long.
  for (std::uint64_t i = 1; i < ZEROS; ++i) text += ",0";
  text += "]";
  const std::string compressed = zlib_compress(text);
  TempDir store;
  const std::string dir = mkdir_in(store, "1000");
  for (int t = 1; t <= 40; ++t) put(dir + "/" + std::to_string(t) + ".snapshot", compressed);
  // The charge covers the array plus its 4,000,000 elements. A cap of 4.5 charges lets four
  // documents fit and the fifth cross it, giving four documents and one warning.
  const std::uint64_t charge = RETAINED_VALUE_CHARGE * (ZEROS + 1);
  const ScanLimits limits{.heap_cap = charge * 9 / 2, .workers = 8};

  constexpr std::uint64_t MIB = 1 << 20;
  // Per thread: its stack and a reader's whole-file buffers; then the
  // documents and their building.
  const std::uint64_t fixed = 9 * (8 * MIB + 2 * PER_FILE_DECOMPRESSED_CAP + MIB);
  // Each scan: whether it gave the one-thread result.
  struct Run {
    std::string name;
    std::function<bool()> scan;
  };
  const auto four_documents = [&](const KeptMembers& kept) {
    CapturedEvents events;
    const auto result = scan_snapshots(std::nullopt, 0, 100, store.str(), limits, kept);
    // A whole scan keeps the top-level array; a trimmed scan keeps only named members, so its
    // first document must not be the array.
    return result && result->size() == 4 && (*result)[0].is_array() == kept.whole && events.events.size() == 1 &&
           events.events[0].level == Level::Warn;
  };
  const std::vector<Run> runs = {
      {"whole", [&] { return four_documents(KeptMembers::all()); }},
      {"trimmed", [&] { return four_documents(KeptMembers::only({"dump_time", "uid"})); }},
      {"rendered",
       [&] {
         CapturedEvents events;
         const BoundedRenderer render = [](json::Value& snapshot, std::size_t limit) {
           return snapshot_json_element(snapshot, false, limit);
         };
         const auto result = scan_rendered_snapshots(std::nullopt, 0, 100, render, store.str(), limits);
         // The first entry must carry rendered text, and the run must raise only the single
         // heap-cap event.
         return result && result->size() == 4 && (*result)[0].text.has_value() && events.events.size() == 1;
       }},
  };
  for (const Run& run : runs) {
    // Each run has its own child, so the address-space limit and the single arena never touch the
    // parent or the next run.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // One malloc arena: the threads' own arenas reserve address space that
      // holds no document.
      ::mallopt(M_ARENA_MAX, 1);
      // The limit is counted on top of what the child has already mapped when it starts.
      const rlim_t limit = mapped_bytes() + fixed + limits.heap_cap * 3 / 2;
      const rlimit as{limit, limit};
      // Exit code 4 marks a limit that could not be set, which the parent's check reports as a
      // failure.
      if (::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(4);
      try {
        ::_exit(run.scan() ? 0 : 3);
      } catch (const std::bad_alloc&) {
        ::_exit(2);
      }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << run.name << " (2: out of memory, 3: another result)";
  }
}

}  // namespace
}  // namespace kvostats

namespace kvostats {
namespace {

// Rendering on the workers changes nothing a scan decides: the same events,
// errors, cap decisions and order, each text the rendering of its document.
TEST(SnapshotScanRendered, SameFilesEventsCapsAndOrderAsTheDocuments) {
  TempDir store;
  fill_mixed_store(store);
  const std::string root = store.str();
  const std::uint64_t total = estimate_of_all(root);
  // Documents whose text would pass their estimate stay documents.
  const BoundedRenderer render = [](json::Value& doc, std::size_t limit) -> std::optional<std::string> {
    std::string text = json::document(doc, json::Layout::Compact);
    if (text.size() > limit / 4) return std::nullopt;
    return text;
  };
  // No cap, an entry cap of 1700, and half the total heap charge, so rendered scans also cross
  // each cap.
  const std::vector<ScanLimits> settings = {{}, {.entry_cap = 1700}, {.heap_cap = total / 2}};
  for (const ScanLimits& base : settings) {
    for (const std::optional<std::uint32_t> uid : {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(1002)}) {
      ScanLimits one = base;
      one.workers = 1;
      const std::string expected = scan_record(uid, root, one);
      // Both worker counts are compared with the one-thread record of the non-rendering scan.
      for (const std::size_t workers : {1u, 3u}) {
        ScanLimits limits = base;
        limits.workers = workers;
        CapturedEvents events;
        const auto rendered = scan_rendered_snapshots(uid, 0, 1000, render, root, limits);
        std::string record;
        for (const Event& e : events.events) record += std::to_string(static_cast<int>(e.level)) + " " + e.message + "\n";
        if (!rendered) {
          record += rendered.error().report();
        } else {
          for (const RenderedSnapshot& r : *rendered) {
            // The record uses the text when rendering gave one, otherwise the compact document, so
            // it matches scan_record only if every text equals that compact form.
            record += r.text ? *r.text : json::document(r.document, json::Layout::Compact);
          }
        }
        EXPECT_EQ(record, expected) << "entry cap " << base.entry_cap << ", heap cap " << base.heap_cap << ", "
                                    << workers << " workers";
      }
    }
  }
}

}  // namespace
}  // namespace kvostats

// kvo-read-snapshot as a log shipper runs it: JSON Lines compared with the
// JSON document, a follow while snapshots land in the store of a private
// mount namespace, and runs that resume from a cursor file while snapshots
// arrive, late ones included, while a run is killed and while two runs
// overlap, with the keys each record carries for a log store.
#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/json_writer.h"
#include "kvostats-core/testing/test_support.h"
#include "tests/e2e/e2e_support.h"

namespace kvostats::e2e {
namespace {

using testing::ProcessResult;
using testing::zlib_compress;
using Env = std::map<std::string, std::string>;

const Env ENV = {{"TZ", "UTC"}, {"KVO_LOG", ""}, {"NO_COLOR", "1"}};

std::vector<std::string> command(std::vector<std::string> args) {
  args.insert(args.begin(), PROGRAM);
  return args;
}

json::Value parse(std::string_view text) {
  auto value = json::parse(text, {.max_depth = 200});
  if (!value) ADD_FAILURE() << value.error().one_line() << ": " << text;
  return value ? std::move(*value) : json::Value();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

std::string snapshot(std::int64_t time, std::uint32_t uid, const std::string& more = "") {
  return "{\"uid\": " + std::to_string(uid) + ", \"dump_time\": " + std::to_string(time) + more + "}";
}

// A JSON line without the member of log store keys, as the JSON document
// writes the snapshot.
std::string without_keys(const std::string& line) {
  json::Value doc = parse(line);
  if (!doc.is_object() || doc.find("@kvostats") == nullptr) {
    ADD_FAILURE() << "no keys: " << line;
    return line + "\n";
  }
  std::vector<json::Member> rest;
  for (json::Member& m : doc.members()) {
    if (m.key() != "@kvostats") rest.push_back(std::move(m));
  }
  return json::document(json::Value::object(std::move(rest)), json::Layout::Compact);
}

// "<uid>@<dump_time>" of each JSON line.
std::vector<std::string> shown(const std::string& out) {
  std::vector<std::string> keys;
  for (const std::string& line : lines_of(out)) {
    const json::Value doc = parse(line);
    keys.push_back(std::to_string(doc.find("uid")->as_uint()) + "@" + std::to_string(doc.find("dump_time")->as_uint()));
  }
  return keys;
}

// Whether `err` has the warning for the file `path` that landed `late` (its
// first unit: the seconds of a slow run may follow) after a window of `window`.
bool names_late_file(const std::string& err, const std::string& path, const std::string& late,
                     const std::string& window) {
  for (const std::string& line : lines_of(err)) {
    if (line.find("snapshot " + path + " landed " + late) != std::string::npos &&
        line.ends_with(" after the time in its name, later than the late window of " + window +
                       ": it is not printed (--late-window sets the window)")) {
      return true;
    }
  }
  return false;
}

TEST(JsonLines, EachLineIsTheMatchingElementOfTheJsonDocument) {
  Fixture fx;
  const std::int64_t t = 1700000000;
  const std::string long_query = std::string(250, 'q');
  fx.write(snapshot_path(1001, t + 60), zlib_compress(snapshot(t + 60, 1001, ", \"b\": {\"z\": 1, \"a\": [0.5, null]}")));
  fx.write(snapshot_path(1001, t), snapshot(t, 1001, ", \"snap_sql\": [[1, \"db\", \"" + long_query + "\"]]"));
  fx.write(snapshot_path(1002, t + 60), zlib_compress(snapshot(t + 60, 1002, ", \"x\": \"line\\nfeed\"")));
  fx.write(snapshot_path(1002, t + 30), "{\"uid\": 1002, \"dump_time\": \"1700000010\"}");
  fx.write(snapshot_path(1003, t + 5), "not json");
  const std::vector<std::string> range = {"--from", "2023-11-14 22:00", "--to", "2023-11-14 23:00"};
  for (const bool compact : {false, true}) {
    std::vector<std::string> args = range;
    if (compact) args.push_back("--compact");
    const ProcessResult json = fx.run(command(concat(args, {"--json"})), {}, ENV);
    const ProcessResult lines = fx.run(command(concat(args, {"--json-lines"})), {}, ENV);
    ASSERT_EQ(json.exit_code(), 0) << json.err;
    ASSERT_EQ(lines.exit_code(), 0) << lines.err;
    EXPECT_EQ(lines.err, "");
    const json::Value doc = parse(json.out);
    const auto& expected = doc.find("data")->find("snapshots")->items();
    const std::vector<std::string> got = lines_of(lines.out);
    ASSERT_EQ(got.size(), 4u);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      // Compact, members sorted: the same text as the element written compact,
      // with the log store's keys added.
      EXPECT_EQ(without_keys(got[i]), json::document(expected[i], json::Layout::Compact)) << i;
      EXPECT_EQ(json::document(parse(got[i]), json::Layout::Compact), got[i] + "\n");
    }
    EXPECT_EQ(got[0].find(long_query) == std::string::npos, compact);
  }
  const ProcessResult none = fx.run(command({"--json-lines", "--from", "2023-11-14 21:00", "--to", "2023-11-14 21:10"}), {}, ENV);
  EXPECT_EQ(none.exit_code(), 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "");
}

TEST(JsonLines, ExportLargerThanTheRetainedHeapCapCompletesUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  Fixture fx;
  // 100 documents of 7 MiB text each: 700 MiB charged, above the 512 MiB cap.
  for (int i = 0; i < 100; ++i) {
    fx.write(snapshot_path(1000, 1700000000 + i),
             zlib_compress(snapshot(1700000000 + i, 1000, ", \"pad\": \"" + std::string(7 << 20, 'a') + "\"")));
  }
  const std::string script =
      "ulimit -v 600000; \"$@\" | wc -l; echo \"status ${PIPESTATUS[0]}\"";
  const std::vector<std::string> args = {"--id", "1000", "--from", "2023-11-14 22:00", "--to", "2023-11-14 23:00"};
  const ProcessResult lines =
      fx.run(concat({"/bin/bash", "-c", script, "bash"}, command(concat(args, {"--json-lines"}))), {}, ENV);
  EXPECT_EQ(lines.out, "100\nstatus 0\n");
  EXPECT_EQ(lines.err, "");
  const ProcessResult json = fx.run(command(concat(args, {"--json"})), {}, ENV);
  EXPECT_EQ(json.exit_code(), 1);
  EXPECT_EQ(json.err, "Error: snapshot set exceeds the 536870912-byte retained-heap cap; narrow the time range\n");
}

TEST(JsonLines, EachRecordCarriesTheKeysALogStoreFilesItBy) {
  Fixture fx;
  fx.add_accounts({"alice:x:1001:1001::/home/alice:/bin/sh"});
  const std::int64_t t = 1765683710;
  fx.write(snapshot_path(1001, t), zlib_compress(snapshot(t, 1001)));
  fx.write(snapshot_path(1001, t + 1), snapshot(t + 1, 1001, ", \"@kvostats\": \"forged\""));
  fx.write(snapshot_path(4242, t), snapshot(t, 4242));
  fx.write("/var/kvo/snapshots/04242/" + std::to_string(t) + ".snapshot", snapshot(t, 4242));
  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::string keys_of_alice = std::string(R"({"account":"alice","host":")") + host + R"(","id":")" + host;
  const std::vector<std::string> expected = {
      keys_of_alice + R"(/1001/1765683710.snapshot","time":"2025-12-14T03:41:50Z"})",
      std::string(R"({"account":null,"host":")") + host + R"(","id":")" + host +
          R"(/04242/1765683710.snapshot","time":"2025-12-14T03:41:50Z"})",
      std::string(R"({"account":null,"host":")") + host + R"(","id":")" + host +
          R"(/4242/1765683710.snapshot","time":"2025-12-14T03:41:50Z"})",
      keys_of_alice + R"(/1001/1765683711.snapshot","time":"2025-12-14T03:41:51Z"})",
  };
  const std::vector<std::string> args = {"--json-lines", "--from", "2025-12-14 03:00", "--to", "2025-12-14 04:00"};
  // Two runs give the same ids: a record shipped twice is known as the same.
  for (int run = 0; run < 2; ++run) {
    const ProcessResult r = fx.run(command(args), {}, ENV);
    ASSERT_EQ(r.exit_code(), 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), expected.size()) << r.out;
    std::set<std::string> keys;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The keys come first on the line, whatever the snapshot held under their name.
      EXPECT_TRUE(lines[i].starts_with("{\"@kvostats\":" + expected[i] + ",")) << lines[i];
      keys.insert(json::document(*parse(lines[i]).find("@kvostats"), json::Layout::Compact));
    }
    EXPECT_EQ(keys.size(), expected.size());
  }
}

// Runs the follow inside the namespace while `arrivals` (a bash script) lands
// snapshots; waits until `expected` lines are out (or 20 s), then SIGTERM.
ProcessResult follow_while(const Fixture& fx, const std::string& arrivals, std::size_t expected,
                           const std::vector<std::string>& args) {
  // The store is always part of the fixture, so nothing lands in the host's /var.
  std::filesystem::create_directories(fx.at("/var/kvo/snapshots"));
  const std::string script =
      "out=$(mktemp); \"$@\" > \"$out\" & pid=$!; sleep 0.5; " + arrivals +
      "; for i in $(seq 400); do [ $(wc -l < \"$out\") -ge " + std::to_string(expected) +
      " ] && break; sleep 0.05; done; kill -TERM $pid; wait $pid; echo \"status $?\" >> \"$out\"; "
      "cat \"$out\"; rm -f \"$out\"";
  return fx.run(concat({"/bin/bash", "-c", script, "bash"}, command(args)), {}, ENV);
}

// The "<uid>@<dump_time>" of each JSON line a follow printed, once it has
// ended with status 0 (the last line of follow_while's output).
std::vector<std::string> followed(const ProcessResult& r) {
  std::vector<std::string> out = lines_of(r.out);
  if (out.empty() || out.back() != "status 0") {
    ADD_FAILURE() << "the follow did not end with status 0: " << r.out << r.err;
    return {};
  }
  out.pop_back();
  std::string printed;
  for (const std::string& line : out) printed += line + "\n";
  return shown(printed);
}

TEST(Follow, PrintsEachSnapshotAsItLandsOnceAndInOrder) {
  Fixture fx;
  const std::int64_t now = ::time(nullptr);
  fx.write(snapshot_path(1000, now - 100), snapshot(now - 100, 1000));
  fx.write(snapshot_path(1000, now - 7200), snapshot(now - 7200, 1000));  // before the default hour
  const auto t = [now](int d) { return std::to_string(now + d); };
  const std::string dir = "/var/kvo/snapshots/";
  const std::string arrivals =
      // renamed into place
      "echo '" + snapshot(now + 1, 1000) + "' > " + dir + "1000/x.tmp; mv " + dir + "1000/x.tmp " + dir + "1000/" + t(1) + ".snapshot; "
      // written in place, slowly
      "exec 3> " + dir + "1000/" + t(2) + ".snapshot; echo -n '{\"uid\": 1000, ' >&3; sleep 0.3; echo '\"dump_time\": " + t(2) + "}' >&3; exec 3>&-; "
      // a temporary file that stays
      "echo '" + snapshot(now + 3, 1000) + "' > " + dir + "1000/" + t(3) + ".snapshot.tmp; "
      // a new account directory
      "mkdir " + dir + "1001; echo '" + snapshot(now + 4, 1001) + "' > " + dir + "1001/" + t(4) + ".snapshot; sleep 0.3; "
      // that account directory removed and made again
      "rm -r " + dir + "1001; sleep 0.3; mkdir " + dir + "1001; echo '" + snapshot(now + 5, 1001) + "' > " + dir + "1001/" + t(5) + ".snapshot";
  const ProcessResult r = follow_while(fx, arrivals, 5, {"-f", "--json-lines"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(followed(r), (std::vector<std::string>{"1000@" + t(-100), "1000@" + t(1), "1000@" + t(2),
                                                      "1001@" + t(4), "1001@" + t(5)}));
}

TEST(Follow, TextReportFormForOneAccount) {
  Fixture fx;
  const std::int64_t now = ::time(nullptr);
  const std::string dir = "/var/kvo/snapshots/";
  const std::string arrivals = "mkdir -p " + dir + "1000 " + dir + "1001; echo '" + snapshot(now, 1001) + "' > " + dir +
                               "1001/" + std::to_string(now) + ".snapshot; echo '" + snapshot(now, 1000) + "' > " +
                               dir + "1000/" + std::to_string(now) + ".snapshot";
  const ProcessResult r = follow_while(fx, arrivals, 2, {"--follow", "--id", "1000"});
  EXPECT_EQ(r.err, "");
  const std::string header = "=== UID 1000 at " + std::to_string(now) + " (";
  ASSERT_TRUE(r.out.starts_with(header)) << r.out;
  EXPECT_TRUE(r.out.ends_with(") ===\n\nstatus 0\n")) << r.out;
}

TEST(Follow, EndsOnceTheReaderOfItsOutputGoesAway) {
  Fixture fx;
  const std::int64_t now = ::time(nullptr);
  fx.write(snapshot_path(1000, now - 20), snapshot(now - 20, 1000));
  const std::string cursor = (fx.scratch() / "cursor").string();
  // No snapshot lands after the first line: the follow must see its reader
  // gone while it waits, and ends as at SIGTERM. The timeout only keeps a
  // failing run from hanging.
  const std::string script = "timeout 20 \"$@\" | head -1; echo \"status ${PIPESTATUS[*]}\"";
  for (const auto& extra : {std::vector<std::string>{}, std::vector<std::string>{"--cursor-file", cursor}}) {
    const ProcessResult r =
        fx.run(concat({"/bin/bash", "-c", script, "bash"}, command(concat({"-f", "--json-lines"}, extra))), {}, ENV);
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out << r.err;
    EXPECT_EQ(shown(lines[0] + "\n"), std::vector<std::string>{"1000@" + std::to_string(now - 20)});
    EXPECT_EQ(lines[1], "status 0 0");
  }
}

TEST(Follow, FromNowStartsAtThePresentMoment) {
  Fixture fx;
  const std::int64_t now = ::time(nullptr);
  fx.write(snapshot_path(1000, now - 100), snapshot(now - 100, 1000));
  const std::string arrival = "mkdir -p /var/kvo/snapshots/1000; echo '" + snapshot(now + 2, 1000) +
                              "' > /var/kvo/snapshots/1000/" + std::to_string(now + 2) + ".snapshot";
  const ProcessResult r = follow_while(fx, arrival, 1, {"-f", "--json-lines", "--from", "now"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(followed(r), std::vector<std::string>{"1000@" + std::to_string(now + 2)});
}

// A follow prints a file that lands late within the window and names one
// that lands later; the window is the run's to set.
TEST(Follow, LateFilesArePrintedWithinTheWindowAndNamedBeyondIt) {
  struct Case {
    std::vector<std::string> window;
    std::vector<int> printed;   // seconds from now of the files printed
    std::string window_words;
    std::vector<std::pair<int, std::string>> named;  // the files named and how late they came
  };
  const std::vector<Case> cases = {
      {{}, {-1800, 1}, "1h", {{-7200, "2h "}}},
      {{"--late-window", "10m"}, {1}, "10m", {{-1800, "30m"}, {-7200, "2h "}}},
  };
  for (const Case& c : cases) {
    Fixture fx;
    const std::int64_t now = ::time(nullptr);
    const auto t = [now](int d) { return std::to_string(now + d); };
    const std::string dir = "/var/kvo/snapshots/1000/";
    std::string arrivals = "mkdir -p " + dir + "; sleep 0.5";
    for (const int d : {-1800, -7200, 1}) {
      arrivals += "; echo '" + snapshot(now + d, 1000) + "' > " + dir + "x.tmp; mv " + dir + "x.tmp " + dir + t(d) +
                  ".snapshot";
    }
    const ProcessResult r = follow_while(fx, arrivals, c.printed.size(), concat({"-f", "--json-lines"}, c.window));
    std::vector<std::string> expected;
    for (const int d : c.printed) expected.push_back("1000@" + t(d));
    EXPECT_EQ(followed(r), expected);
    for (const auto& [d, late] : c.named) {
      EXPECT_TRUE(names_late_file(r.err, dir + t(d) + ".snapshot", late, c.window_words)) << r.err;
    }
    EXPECT_EQ(lines_of(r.err).size(), c.named.size()) << r.err;
  }
}

// How a writer publishes a snapshot file.
enum class Publish {
  LinkedEmptyPath,  ///< an unnamed temporary file linked by its descriptor
  LinkedByProc,     ///< the same, linked through /proc/self/fd
  WrittenSlowly,    ///< created at its final name, half written, a pause, the rest
  Renamed,          ///< written under a temporary name and renamed into place
};

struct Landing {
  std::string path;  ///< inside the namespace
  std::string content;
  Publish how;
};

// The decimal digits of `n` into `out` (at least 12 bytes), without
// allocating: used between fork and _exit.
void put_decimal(char* out, int n) {
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  for (int i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
  out[count] = '\0';
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Publishes one file; runs in the forked child, so it only makes system calls.
bool publish(const Landing& landing, const std::string& dir, const std::string& tmp) {
  if (landing.how == Publish::LinkedEmptyPath || landing.how == Publish::LinkedByProc) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool done = write_all(fd, landing.content.data(), landing.content.size());
    if (landing.how == Publish::LinkedEmptyPath) {
      done = done && ::linkat(fd, "", AT_FDCWD, landing.path.c_str(), AT_EMPTY_PATH) == 0;
    } else {
      char by_proc[32] = "/proc/self/fd/";
      put_decimal(by_proc + 14, fd);
      done = done && ::linkat(AT_FDCWD, by_proc, AT_FDCWD, landing.path.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
    ::close(fd);
    return done;
  }
  const std::string& name = landing.how == Publish::Renamed ? tmp : landing.path;
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::size_t half = landing.content.size() / 2;
  bool done = write_all(fd, landing.content.data(), half);
  if (landing.how == Publish::WrittenSlowly) {
    // Long enough for the follow to see the creation and read the half.
    const timespec pause{0, 300'000'000};
    ::nanosleep(&pause, nullptr);
  }
  done = done && write_all(fd, landing.content.data() + half, landing.content.size() - half);
  done = ::close(fd) == 0 && done;
  return done && (landing.how != Publish::Renamed || ::rename(tmp.c_str(), landing.path.c_str()) == 0);
}

// Lands `landings` in the store of the namespace of the process `pid`, in
// order: a child of this process joins its mount namespace, as a writer of
// that server's store would be. Whether every one was published.
bool land_in_namespace_of(pid_t pid, const std::vector<Landing>& landings) {
  // Everything the child needs is made before it exists.
  const std::string ns = "/proc/" + std::to_string(pid) + "/ns/mnt";
  std::vector<std::string> dirs, tmps;
  for (const Landing& landing : landings) {
    dirs.push_back(landing.path.substr(0, landing.path.rfind('/')));
    tmps.push_back(landing.path + ".tmp");
  }
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const int fd = ::open(ns.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNS) != 0) ::_exit(2);
    for (std::size_t i = 0; i < landings.size(); ++i) {
      if (!publish(landings[i], dirs[i], tmps[i])) ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the follow with `args` inside the namespace and lands `landings` in
// its store from this process once it has started, as follow_while does with
// a script; stdout ends with "status <exit status>". Whether every file was
// published goes to `landed`.
ProcessResult follow_while_landing(const Fixture& fx, const std::vector<Landing>& landings, std::size_t expected,
                                   const std::vector<std::string>& args, bool& landed) {
  const std::string ready = (fx.scratch() / "ready").string();
  const std::string go = (fx.scratch() / "go").string();
  if (::mkfifo(ready.c_str(), 0600) != 0 || ::mkfifo(go.c_str(), 0600) != 0) {
    ADD_FAILURE() << "mkfifo: " << std::strerror(errno);
    landed = false;
    return {};
  }
  // The script's shell says its pid, then waits until the files are out.
  const std::string arrivals = "echo $$ > " + ready + "; read -r _ < " + go;
  ProcessResult result;
  std::thread follow([&] { result = follow_while(fx, arrivals, expected, args); });
  std::string pid = testing::read_file(ready);
  landed = land_in_namespace_of(static_cast<pid_t>(std::stol(pid)), landings);
  testing::write_file(go, "\n");
  follow.join();
  return result;
}

// The lines of a follow's output, its closing "status 0" checked and taken off.
std::vector<std::string> followed_lines(const ProcessResult& r) {
  std::vector<std::string> out = lines_of(r.out);
  if (out.empty() || out.back() != "status 0") {
    ADD_FAILURE() << "the follow did not end cleanly: " << r.out << r.err;
    return out;
  }
  out.pop_back();
  return out;
}

// A file linked into place whole raises only its creation in the account
// directory: a burst of them, the two ways of linking mixed, is printed
// whole, each file once. A file renamed in last shows that nothing printed
// before it came twice.
TEST(Follow, FilesLinkedIntoPlaceArePrintedOnce) {
  Fixture fx;
  const std::int64_t now = ::time(nullptr);
  std::vector<Landing> landings;
  std::vector<std::string> expected;
  constexpr int BURST = 150;
  for (int i = 0; i < BURST; ++i) {
    const auto uid = static_cast<std::uint32_t>(1000 + i % 3);
    std::filesystem::create_directories(fx.at("/var/kvo/snapshots/" + std::to_string(uid)));
    const std::string text = snapshot(now + 1 + i, uid);
    landings.push_back({snapshot_path(uid, now + 1 + i), i % 4 == 0 ? zlib_compress(text) : text,
                        i % 2 == 0 ? Publish::LinkedEmptyPath : Publish::LinkedByProc});
    expected.push_back(std::to_string(uid) + "@" + std::to_string(now + 1 + i));
  }
  landings.push_back({snapshot_path(1000, now + 1000), snapshot(now + 1000, 1000), Publish::Renamed});
  expected.push_back("1000@" + std::to_string(now + 1000));

  bool landed = false;
  const ProcessResult r = follow_while_landing(fx, landings, expected.size(), {"-f", "--json-lines"}, landed);
  ASSERT_TRUE(landed);
  EXPECT_EQ(r.err, "");
  std::string printed;
  for (const std::string& line : followed_lines(r)) printed += line + "\n";
  EXPECT_EQ(shown(printed), expected);
}

// A file created at its final name and written in two parts with a pause
// between them is created (and tried) before it reads: it is printed once,
// whole, when it is closed, and the attempt on the half leaves no warning.
TEST(Follow, FileWrittenSlowlyAtItsNameIsPrintedOnceWholeWithoutAWarning) {
  Fixture fx;
  const std::int64_t now = ::time(nullptr);
  std::filesystem::create_directories(fx.at("/var/kvo/snapshots/1000"));
  const std::string padding = ", \"padding\": \"" + std::string(20000, 'p') + "\"";
  const std::vector<std::string> texts = {snapshot(now + 1, 1000, padding), snapshot(now + 2, 1000, padding),
                                          snapshot(now + 3, 1000)};
  const std::vector<Landing> landings = {
      {snapshot_path(1000, now + 1), texts[0], Publish::WrittenSlowly},
      {snapshot_path(1000, now + 2), zlib_compress(texts[1]), Publish::WrittenSlowly},
      {snapshot_path(1000, now + 3), texts[2], Publish::Renamed},
  };
  bool landed = false;
  const ProcessResult r = follow_while_landing(fx, landings, texts.size(), {"-f", "--json-lines"}, landed);
  ASSERT_TRUE(landed);
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = followed_lines(r);
  ASSERT_EQ(lines.size(), texts.size()) << r.out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(without_keys(lines[i]), json::document(parse(texts[i]), json::Layout::Compact)) << i;
  }
}

// A store reached through a symbolic link that a migration swaps to another
// directory (the old one neither removed nor moved) is followed in the new
// directory: what lands there is printed once, what was printed before is
// not printed again.
TEST(Follow, StoreWhoseLinkIsSwappedIsFollowedInTheNewDirectory) {
  Fixture fx;
  const std::int64_t now = ::time(nullptr);
  const std::string old_disk = "/var/kvo/disk-a";
  const std::string new_disk = "/var/kvo/disk-b";
  for (const std::string& disk : {old_disk, new_disk}) {
    fx.write(disk + "/1000/" + std::to_string(now - 10) + ".snapshot", snapshot(now - 10, 1000));
  }
  std::filesystem::create_directory_symlink("disk-a", fx.at("/var/kvo/snapshots"));
  const std::string t1 = std::to_string(now + 1);
  const std::string t2 = std::to_string(now + 2);
  const std::string arrivals =
      // landed before the swap, then copied over with the rest
      "echo '" + snapshot(now + 1, 1000) + "' > " + old_disk + "/1000/x.tmp; mv " + old_disk + "/1000/x.tmp " +
      old_disk + "/1000/" + t1 + ".snapshot; sleep 0.3; cp " + old_disk + "/1000/" + t1 + ".snapshot " + new_disk +
      "/1000/; "
      // the swap
      "ln -s disk-b /var/kvo/snapshots.new; mv -T /var/kvo/snapshots.new /var/kvo/snapshots; sleep 0.3; "
      // landed in the new store through the store's name
      "echo '" + snapshot(now + 2, 1000) + "' > /var/kvo/snapshots/1000/x.tmp; mv /var/kvo/snapshots/1000/x.tmp "
      "/var/kvo/snapshots/1000/" + t2 + ".snapshot";
  const ProcessResult r = follow_while(fx, arrivals, 3, {"-f", "--json-lines"});
  EXPECT_EQ(r.err, "");
  std::string printed;
  for (const std::string& line : followed_lines(r)) printed += line + "\n";
  EXPECT_EQ(shown(printed), (std::vector<std::string>{"1000@" + std::to_string(now - 10), "1000@" + t1,
                                                      "1000@" + t2}));
}

// At the watch limit, a directory that cannot be watched is named in a
// warning with the setting to raise, and its snapshots are still printed: it
// is listed again every second. The limit is lowered inside a user namespace
// of the run's own (root of the host is not touched): the store's parent
// (watched for the store's name), its root and two account directories get
// a watch, four do not.
TEST(Follow, DirectoriesBeyondTheWatchLimitAreReadAgainAndNamed) {
  Fixture fx;
  const std::int64_t now = ::time(nullptr);
  const std::string dir = "/var/kvo/snapshots/";
  std::string arrivals;
  for (std::uint32_t uid = 1000; uid < 1006; ++uid) {
    std::filesystem::create_directories(fx.at(dir + std::to_string(uid)));
    const std::string name = dir + std::to_string(uid) + "/" + std::to_string(now + uid - 999);
    arrivals += "echo '" + snapshot(now + uid - 999, uid) + "' > " + name + ".tmp; mv " + name + ".tmp " + name +
                ".snapshot; ";
  }
  const std::string script =
      "echo 4 > /proc/sys/user/max_inotify_watches || exit 99; out=$(mktemp); \"$@\" > \"$out\" 2> \"$out.err\" & "
      "pid=$!; sleep 0.5; " + arrivals +
      "for i in $(seq 200); do [ $(wc -l < \"$out\") -ge 6 ] && break; sleep 0.05; done; kill -TERM $pid; "
      "wait $pid; echo \"status $?\" >> \"$out\"; cat \"$out\"; cat \"$out.err\" >&2; rm -f \"$out\" \"$out.err\"";
  const ProcessResult r = fx.run(concat({"/bin/bash", "-c", script, "bash"}, command({"-f", "--json-lines"})),
                                 {.user = std::nullopt, .container_root = true}, {{"TZ", "UTC"}, {"NO_COLOR", "1"}});
  std::vector<std::string> seen = followed(r);
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> expected;
  for (std::uint32_t uid = 1000; uid < 1006; ++uid) {
    expected.push_back(std::to_string(uid) + "@" + std::to_string(now + uid - 999));
  }
  EXPECT_EQ(seen, expected) << r.err;
  std::size_t warnings = 0;
  for (const std::string& line : lines_of(r.err)) {
    if (line.find("cannot watch /var/kvo/snapshots/10") == std::string::npos) continue;
    ++warnings;
    EXPECT_NE(line.find("raise fs.inotify.max_user_watches"), std::string::npos) << line;
  }
  EXPECT_EQ(warnings, 4u) << r.err;
}

// A follow that catches up with a backlog saves its cursor now and then, not
// after each snapshot: each save writes the whole position, so saving per
// snapshot made a catch-up of N files cost N^2 in time and writes. The
// cursor's directory is watched from here: each save creates a temporary file
// of its own name beside the cursor (identical rename events would be merged
// by inotify and could not be counted).
TEST(Follow, CatchingUpWithACursorSavesItAFewTimesNotOncePerSnapshot) {
  Fixture fx;
  const std::int64_t now = ::time(nullptr);
  constexpr int BACKLOG = 3000;
  for (int i = 0; i < BACKLOG; ++i) {
    const auto uid = static_cast<std::uint32_t>(1000 + i % 3);
    fx.write(snapshot_path(uid, now - BACKLOG + i), snapshot(now - BACKLOG + i, uid));
  }
  const std::filesystem::path cursor = fx.scratch() / "cursor";
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, fx.scratch().c_str(), IN_CREATE), 0);

  const ProcessResult r = follow_while(fx, "true", BACKLOG, {"-f", "--json-lines", "--cursor-file", cursor.string()});
  std::vector<std::string> out = lines_of(r.out);
  ASSERT_FALSE(out.empty()) << r.err;
  EXPECT_EQ(out.back(), "status 0");
  EXPECT_EQ(out.size(), BACKLOG + 1u) << r.err;

  std::size_t saves = 0;
  alignas(inotify_event) char buffer[1 << 16];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && std::string_view(event->name).starts_with(".cursor.")) ++saves;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  // About one a second while it prints, one when it waits, one at the end.
  EXPECT_GE(saves, 1u);
  EXPECT_LT(saves, 100u) << "the cursor was saved " << saves << " times for " << BACKLOG << " snapshots";
  // What was saved holds the whole backlog: a second run prints nothing.
  const ProcessResult again = fx.run(command({"--json-lines", "--cursor-file", cursor.string()}), {}, ENV);
  EXPECT_EQ(again.exit_code(), 0) << again.err;
  EXPECT_EQ(again.out, "");
}

// --- The cursor file --------------------------------------------------------

TEST(CursorFile, FromNowStartsTheCursorAtThePresentMoment) {
  Fixture fx;
  const std::string cursor = (fx.scratch() / "cursor").string();
  const std::int64_t now = ::time(nullptr);
  fx.write(snapshot_path(1000, now - 100), snapshot(now - 100, 1000));
  const std::vector<std::string> args = {"--json-lines", "--cursor-file", cursor, "--from", "now"};
  ProcessResult r = fx.run(command(args), {}, ENV);
  ASSERT_EQ(r.exit_code(), 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  fx.write(snapshot_path(1000, now + 5), snapshot(now + 5, 1000));
  r = fx.run(command(args), {}, ENV);
  ASSERT_EQ(r.exit_code(), 0) << r.err;
  EXPECT_EQ(shown(r.out), std::vector<std::string>{"1000@" + std::to_string(now + 5)});
  // Without a cursor or a follow, a range from now to now is still empty and refused.
  r = fx.run(command({"--json-lines", "--from", "now"}), {}, ENV);
  EXPECT_EQ(r.exit_code(), 1);
}

TEST(CursorFile, RunsInterleavedWithArrivalsPrintEachSnapshotOnce) {
  Fixture fx;
  const std::string cursor = (fx.scratch() / "cursor").string();
  const std::vector<std::string> args = {"--json-lines", "--cursor-file", cursor};
  const std::int64_t now = ::time(nullptr);
  const auto at = [now](int d) { return std::to_string(now + d); };
  const auto land = [&](std::uint32_t uid, int d, std::size_t pad = 4000) {
    fx.write(snapshot_path(uid, now + d), snapshot(now + d, uid, ", \"pad\": \"" + std::string(pad, 'p') + "\""));
  };
  land(1000, -100);
  land(1001, -50);
  land(1000, -4000);  // outside the first run's hour
  using Shown = std::vector<std::string>;
  ProcessResult r = fx.run(command(args), {}, ENV);
  ASSERT_EQ(r.exit_code(), 0) << r.err;
  EXPECT_EQ(shown(r.out), (Shown{"1000@" + at(-100), "1001@" + at(-50)}));

  r = fx.run(command(args), {}, ENV);
  EXPECT_EQ(r.out, "");

  // A late file named well before the last run, one new file, a new account.
  land(1000, -300);
  land(1000, 10);
  land(1002, 5);
  r = fx.run(command(args), {}, ENV);
  EXPECT_EQ(shown(r.out), (Shown{"1000@" + at(-300), "1002@" + at(5), "1000@" + at(10)}));

  // The range options no longer apply once the file holds a position.
  land(1001, 20);
  r = fx.run(command(concat(args, {"--from", "2020-01-01", "--to", "2020-01-02"})), {}, ENV);
  EXPECT_EQ(shown(r.out), Shown{"1001@" + at(20)});

  // Killed after writing and before saving (blocked on a full pipe that is
  // still open): the position stays, and the next
  // run prints those snapshots again rather than losing them. The output is
  // well over what a widened pipe holds (1 MiB), so the run is still writing
  // when it is killed.
  for (int d = 30; d < 60; ++d) land(1000, d, 128 * 1024);
  const std::string before = testing::read_file(cursor);
  const std::string kill_script =
      "p=$(mktemp -u); mkfifo \"$p\"; \"$@\" > \"$p\" & pid=$!; exec 4< \"$p\"; head -c 1000 <&4 > /dev/null; "
      "kill -KILL $pid; wait $pid; echo \"status $?\"; exec 4<&-; rm -f \"$p\"";
  r = fx.run(concat({"/bin/bash", "-c", kill_script, "bash"}, command(args)), {}, ENV);
  EXPECT_EQ(r.out, "status 137\n");
  EXPECT_EQ(testing::read_file(cursor), before);
  r = fx.run(command(args), {}, ENV);
  Shown all;
  for (int d = 30; d < 60; ++d) all.push_back("1000@" + at(d));
  EXPECT_EQ(shown(r.out), all);
  r = fx.run(command(args), {}, ENV);
  EXPECT_EQ(r.out, "");
}

// A file may land well after the time in its name (a daemon slowed down, a
// store copied back): up to the late window it is printed once, by a timer
// run as by a follow; later than that it is named on standard error, once,
// with how late it came, never dropped without a word.
TEST(CursorFile, LateFilesArePrintedWithinTheWindowAndNamedOnceBeyondIt) {
  Fixture fx;
  const std::string cursor = (fx.scratch() / "cursor").string();
  const std::vector<std::string> args = {"--json-lines", "--cursor-file", cursor};
  const std::int64_t now = ::time(nullptr);
  const auto at = [now](int d) { return std::to_string(now + d); };
  const auto land = [&](std::uint32_t uid, int d) { fx.write(snapshot_path(uid, now + d), snapshot(now + d, uid)); };
  const auto path = [&](std::uint32_t uid, int d) {
    return "/var/kvo/snapshots/" + std::to_string(uid) + "/" + at(d) + ".snapshot";
  };
  using Shown = std::vector<std::string>;
  land(1000, -100);
  ProcessResult r = fx.run(command(args), {}, ENV);
  ASSERT_EQ(r.exit_code(), 0) << r.err;
  EXPECT_EQ(shown(r.out), Shown{"1000@" + at(-100)});

  // Half an hour late: printed (a ten-minute window lost it). Two hours late: named.
  land(1000, -1800);
  land(1001, -7200);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the next run starts a second after they landed
  r = fx.run(command(args), {}, ENV);
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  EXPECT_EQ(shown(r.out), Shown{"1000@" + at(-1800)});
  EXPECT_TRUE(names_late_file(r.err, path(1001, -7200), "2h ", "1h")) << r.err;
  r = fx.run(command(args), {}, ENV);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  // A narrower window set by the runs.
  const std::vector<std::string> narrow = concat(args, {"--late-window", "10m"});
  r = fx.run(command(narrow), {}, ENV);
  EXPECT_EQ(r.out + r.err, "");
  land(1000, -1500);
  r = fx.run(command(narrow), {}, ENV);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(names_late_file(r.err, path(1000, -1500), "25m", "10m")) << r.err;
}

TEST(CursorFile, CorruptedCursorIsAnErrorNamingTheFile) {
  Fixture fx;
  fx.write(snapshot_path(1000, ::time(nullptr)), snapshot(::time(nullptr), 1000));
  const std::string cursor = (fx.scratch() / "cursor").string();
  testing::write_file(cursor, "{\"printed\":[],\"since\":");
  const ProcessResult r = fx.run(command({"--json-lines", "--cursor-file", cursor}), {}, ENV);
  EXPECT_EQ(r.exit_code(), 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: Invalid cursor file " + cursor + "\n\nCaused by:\n")) << r.err;
  EXPECT_EQ(testing::read_file(cursor), "{\"printed\":[],\"since\":");
}

// A shipper down long enough that more files wait past its cursor than one
// run reads (the entry cap is 65,536): each run prints the earliest in order,
// the next goes on from there, and nothing is lost or printed twice.
TEST(CursorFile, ABacklogLargerThanTheEntryCapIsShippedWholeOverRuns) {
  struct Case {
    std::string name;
    std::vector<std::string> filter;
    std::uint32_t accounts;
  };
  const std::vector<Case> cases = {{"all accounts", {}, 70}, {"one account", {"--id", "1000"}, 1}};
  const std::int64_t now = ::time(nullptr);
  for (const Case& c : cases) {
    Fixture fx;
    // 70,000 files, the same seconds in every account, so the cap falls
    // inside one second of the all-accounts store.
    const std::uint32_t per_account = 70000 / c.accounts;
    const std::int64_t t0 = now - per_account - 1000;
    for (std::uint32_t a = 0; a < c.accounts; ++a) {
      const std::filesystem::path dir = fx.at("/var/kvo/snapshots/" + std::to_string(1000 + a));
      std::filesystem::create_directories(dir);
      for (std::uint32_t i = 0; i < per_account; ++i) {
        // One open and one write a file: the fixture is made in seconds.
        const std::string path = (dir / (std::to_string(t0 + i) + ".snapshot")).string();
        const std::string text = snapshot(t0 + i, 1000 + a);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
      }
    }
    const std::string cursor = (fx.scratch() / "cursor").string();
    testing::write_file(cursor, "{\"printed\":[],\"since\":" + std::to_string(t0) + ",\"version\":1}", 0600);
    const std::vector<std::string> args = concat({"--json-lines", "--cursor-file", cursor}, c.filter);
    std::set<std::pair<std::int64_t, std::uint32_t>> seen;
    const std::vector<std::size_t> expected_counts = {65536, 70000 - 65536, 0};
    for (std::size_t run = 0; run < expected_counts.size(); ++run) {
      const ProcessResult r = fx.run(command(args), {}, Env{{"TZ", "UTC"}, {"NO_COLOR", "1"}});
      ASSERT_EQ(r.exit_code(), 0) << c.name << run << r.err;
      std::vector<std::pair<std::int64_t, std::uint32_t>> printed;
      for (const std::string& line : lines_of(r.out)) {
        const json::Value doc = parse(line);
        printed.emplace_back(doc.find("dump_time")->as_uint(), doc.find("uid")->as_uint());
      }
      EXPECT_EQ(printed.size(), expected_counts[run]) << c.name << run;
      EXPECT_TRUE(std::is_sorted(printed.begin(), printed.end())) << c.name << run;
      for (const auto& key : printed) EXPECT_TRUE(seen.insert(key).second) << c.name << " twice: " << key.first;
      if (run == 0) {
        EXPECT_TRUE(r.err.find("WARN the 65536-entry cap ended this run with 4464 snapshots left") !=
                    std::string::npos)
            << r.err;
      } else {
        EXPECT_EQ(r.err, "") << c.name << run;
      }
    }
    EXPECT_EQ(seen.size(), 70000u) << c.name;
  }
}

TEST(CursorFile, AnUntrustedCursorIsAnErrorBeforeAnythingIsPrinted) {
  struct Case {
    std::string name;
    uid_t owner;
    mode_t mode;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"another user's", 4242, 0600, "owned by uid 4242 (only uid 0 or root may own it)"},
      {"group-writable", 0, 0620, "writable by others than its owner (mode 0620)"},
  };
  Fixture fx;
  fx.write(snapshot_path(1000, ::time(nullptr)), snapshot(::time(nullptr), 1000));
  for (const Case& c : cases) {
    const std::string cursor = (fx.scratch() / c.name).string();
    // A position far in the future would silence every run if it were believed.
    const std::string planted = R"({"printed":[],"since":99999999999,"version":1})";
    testing::write_file(cursor, planted, c.mode);
    ASSERT_EQ(::chown(cursor.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(cursor.c_str(), c.mode), 0);
    const ProcessResult r = fx.run(command({"--json-lines", "--cursor-file", cursor}), {}, ENV);
    EXPECT_EQ(r.exit_code(), 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, "Error: Untrusted cursor file " + cursor + "\n\nCaused by:\n    " + c.cause + "\n") << c.name;
    EXPECT_EQ(testing::read_file(cursor), planted) << c.name;
  }
}

TEST(CursorFile, ACursorThatCannotBeSavedFailsBeforeAnythingIsPrinted) {
  Fixture fx;
  const std::int64_t now = ::time(nullptr);
  fx.write(snapshot_path(1000, now - 10), snapshot(now - 10, 1000));
  // A plain user's directory it may not write into (root would write anyway).
  const uid_t user = 4242;
  std::filesystem::permissions(fx.scratch(), std::filesystem::perms(0755));
  const std::filesystem::path dir = fx.scratch() / "read-only";
  std::filesystem::create_directory(dir);
  ASSERT_EQ(::chown(dir.c_str(), user, user), 0);
  std::filesystem::permissions(dir, std::filesystem::perms(0555));
  const std::string cursor = (dir / "cursor").string();
  for (int run = 0; run < 2; ++run) {
    const ProcessResult r = fx.run(command({"--json-lines", "--cursor-file", cursor}), {.user = {{user, user}}}, ENV);
    EXPECT_EQ(r.exit_code(), 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: Failed to lock cursor file " + cursor + "\n\nCaused by:\n")) << r.err;
  }
  // With its lock there and only the directory read-only, the save check finds it out.
  std::filesystem::permissions(dir, std::filesystem::perms(0755));
  testing::write_file(cursor + ".lock", "", 0600);
  ASSERT_EQ(::chown((cursor + ".lock").c_str(), user, user), 0);
  std::filesystem::permissions(dir, std::filesystem::perms(0555));
  const ProcessResult r = fx.run(command({"--json-lines", "--cursor-file", cursor}), {.user = {{user, user}}}, ENV);
  EXPECT_EQ(r.exit_code(), 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Failed to save cursor file " + cursor + "\n\nCaused by:\n    Permission denied (os error 13)\n");
}

TEST(CursorFile, OverlappingRunsOnOneCursorPrintEachSnapshotOnce) {
  Fixture fx;
  const std::string cursor = (fx.scratch() / "cursor").string();
  const std::int64_t now = ::time(nullptr);
  std::vector<std::string> all;
  for (int d = -60; d < 0; ++d) {
    fx.write(snapshot_path(1000, now + d),
             snapshot(now + d, 1000, ", \"pad\": \"" + std::string(64 * 1024, 'p') + "\""));
    all.push_back("1000@" + std::to_string(now + d));
  }
  // The first run blocks on a full pipe while a second starts on the same
  // cursor, as a timer's run that outlives its period.
  const std::string script =
      "p=$(mktemp -u); mkfifo \"$p\"; o=$(mktemp); \"$@\" > \"$p\" & pid=$!; exec 4< \"$p\"; "
      "head -c 1000 <&4 > \"$o\"; \"$@\" > /dev/null 2> \"$o.err\"; echo \"second $?\"; sed 's/^/second: /' \"$o.err\"; "
      "cat <&4 >> \"$o\"; wait $pid; echo \"first $?\"; \"$@\" >> \"$o\"; echo \"third $?\"; "
      "cat \"$o\"; exec 4<&-; rm -f \"$p\" \"$o\" \"$o.err\"";
  const ProcessResult r =
      fx.run(concat({"/bin/bash", "-c", script, "bash"}, command({"--json-lines", "--cursor-file", cursor})), {}, ENV);
  const std::string head = "second 1\nsecond: Error: Failed to lock cursor file " + cursor +
                           "\nsecond: \nsecond: Caused by:\nsecond:     another run is using it (" + cursor +
                           ".lock is locked)\nfirst 0\nthird 0\n";
  ASSERT_TRUE(r.out.starts_with(head)) << r.out.substr(0, 600);
  EXPECT_EQ(shown(r.out.substr(head.size())), all);
}

}  // namespace
}  // namespace kvostats::e2e

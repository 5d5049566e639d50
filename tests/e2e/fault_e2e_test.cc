// Both programs under the faults of a real server: a snapshot store that the
// daemon changes while a scan runs, directories a plain user may not read,
// standard streams that are closed or full, helper programs that die, linger
// or flood, documents nested far deeper than any reader accepts, and a panel
// answer for a hundred thousand accounts. Whatever happens, a run ends with
// its documented output or error and exit status, never a crash or a hang.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/unique_fd.h"
#include "kvostats-core/base/json_value.h"
#include "kvostats-core/testing/test_support.h"
#include "tests/e2e/e2e_support.h"

namespace kvostats::e2e {
namespace {

using testing::ProcessResult;
using testing::zlib_compress;
using Env = std::map<std::string, std::string>;

constexpr std::int64_t T0 = 1700000000;  // 2023-11-14 22:13:20 UTC
const std::vector<std::string> RANGE = {"--from", "2023-11-14 00:00", "--to", "2023-11-15 00:00"};
const Env READER_ENV = {{"TZ", "UTC"}, {"KVO_LOG", "debug"}, {"NO_COLOR", "1"}};
// A run that hangs fails instead of stalling the test.
const std::string BOUNDED = "exec /usr/bin/timeout 120 \"$@\"";
const RunAs NOBODY{std::pair<uid_t, gid_t>{65534, 65534}};

std::vector<std::string> reader(std::vector<std::string> args) {
  args.insert(args.begin(), READ_SNAPSHOT_PROGRAM);
  return args;
}

std::vector<std::string> top(std::vector<std::string> args) {
  args.insert(args.begin(), NOVIX_TOP_PROGRAM);
  return args;
}

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

json::Value parsed(const std::string& text) {
  auto value = json::parse(text, {.max_depth = 200, .duplicates = json::Duplicates::Error});
  if (!value) ADD_FAILURE() << value.error().message << "\n" << text;
  return value ? std::move(*value) : json::Value();
}

// "[[[...]]]" or {"a":{"a":...}} nested `depth` levels.
std::string nested(std::size_t depth, bool objects) {
  std::string out;
  out.reserve(depth * 6);
  for (std::size_t i = 0; i < depth; ++i) out += objects ? "{\"a\":" : "[";
  out += "0";
  for (std::size_t i = 0; i < depth; ++i) out += objects ? '}' : ']';
  return out;
}

// --- The snapshot store while the daemon changes it --------------------------

constexpr int FILES = 24;

// Version `v` of the snapshot in file `k` of account 1000.
std::string snapshot_text(int k, int v) {
  return "{\"dump_time\": " + std::to_string(T0 + k) + ", \"uid\": 1000, \"file\": " + std::to_string(k) +
         ", \"version\": " + std::to_string(v) + ", \"snap_sql\": [[1, 2, \"SELECT " + std::string(200, 'x') +
         "\"]]}";
}

// Whether `doc` is one of the versions written for one of the files.
bool is_written_version(const json::Value& doc, int versions) {
  const json::Value* file = doc.find("file");
  const json::Value* version = doc.find("version");
  const json::Value* dump_time = doc.find("dump_time");
  if (file == nullptr || version == nullptr || dump_time == nullptr || file->kind() != json::Kind::UInt ||
      version->kind() != json::Kind::UInt || file->as_uint() >= FILES ||
      version->as_uint() > static_cast<std::uint64_t>(versions)) {
    return false;
  }
  const auto k = static_cast<int>(file->as_uint());
  const auto v = static_cast<int>(version->as_uint());
  return doc == parsed(snapshot_text(k, v)) && dump_time->as_uint() == static_cast<std::uint64_t>(T0 + k);
}

void write_raw(const std::filesystem::path& path, std::string_view bytes) {
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return;
  // Two writes, so a scan may find the file half written.
  const std::size_t half = bytes.size() / 2;
  if (::write(fd.get(), bytes.data(), half) < 0) return;
  std::this_thread::yield();
  if (::write(fd.get(), bytes.data() + half, bytes.size() - half) < 0) return;
}

// What the daemon (or anyone with write access) may do to one snapshot file:
// remove it, put a link, a FIFO or a directory in its place, rewrite it in
// place (half written for a while, or cut short), or replace it by renaming.
// Versions only grow, so every document read is one that was written.
class StoreChanger {
 public:
  explicit StoreChanger(const Fixture& fx) : fx_(fx) {}
  ~StoreChanger() { stop(); }
  StoreChanger(const StoreChanger&) = delete;
  StoreChanger& operator=(const StoreChanger&) = delete;

  void start() {
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int changes() const { return changes_; }
  int versions() const { return version_; }

 private:
  void run() {
    // Bounded in time whatever the scans do.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    for (int step = 0; !stopping_ && std::chrono::steady_clock::now() < deadline; ++step) {
      const int k = step % FILES;
      change(k, (step / FILES + k) % 7);
      ++changes_;
      if (step % FILES == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  void change(int k, int how) {
    const std::filesystem::path path = fx_.at(snapshot_path(1000, T0 + k));
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    const int v = ++version_;
    switch (how) {
      case 0: break;  // removed
      case 1: std::filesystem::create_symlink("/var/kvo/elsewhere.json", path, ignored); break;
      case 2: ::mkfifo(path.c_str(), 0644); break;
      case 3: std::filesystem::create_directory(path, ignored); break;
      case 4: {
        const std::string compressed = zlib_compress(snapshot_text(k, v));
        write_raw(path, std::string_view(compressed).substr(0, compressed.size() - 7));
        break;
      }
      case 5: write_raw(path, zlib_compress(snapshot_text(k, v))); break;
      default: {
        const std::filesystem::path temporary = path.string() + ".tmp";
        write_raw(temporary, snapshot_text(k, v));
        std::filesystem::rename(temporary, path, ignored);
      }
    }
  }

  const Fixture& fx_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> changes_{0};
  std::atomic<int> version_{0};
};

// Each diagnostics line of a scan that met the changes names a file it skipped.
void expect_only_skipped_files(const std::string& err) {
  static const std::regex LINE(
      R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z DEBUG Failed to read snapshot (/var/kvo/snapshots/1000/\d+\.snapshot): )"
      R"((Failed to open|Refusing to read non-regular snapshot file|Invalid snapshot) (/var/kvo/snapshots/1000/\d+\.snapshot))");
  std::size_t start = 0;
  while (start < err.size()) {
    const std::size_t end = std::min(err.find('\n', start), err.size());
    const std::string line = err.substr(start, end - start);
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, LINE) && m[1] == m[3]) << line;
    start = end + 1;
  }
}

TEST(FaultSnapshotStore, ScansTakeFilesAsTheyFindThemWhileTheStoreChanges) {
  Fixture fx;
  for (int k = 0; k < FILES; ++k) fx.write(snapshot_path(1000, T0 + k), zlib_compress(snapshot_text(k, 0)));
  // Links are never followed, so this document must never show.
  fx.write("/var/kvo/elsewhere.json", R"({"dump_time": 1700000000, "uid": 1000, "file": 0, "version": 0, "x": 1})");
  StoreChanger changer(fx);
  changer.start();
  const std::vector<std::vector<std::string>> runs = {
      concat(RANGE, {"--id", "1000", "--json"}), concat(RANGE, {"--json", "--compact"}),
      concat(RANGE, {"--list", "--json"}), concat(RANGE, {"--stats", "--json"}), concat(RANGE, {"--id", "1000"})};
  for (int round = 0; round < 3; ++round) {
    for (const auto& args : runs) {
      const ProcessResult r = fx.run_shell(BOUNDED, reader(args), READER_ENV);
      ASSERT_EQ(r.exit_code(), 0) << r.err;
      expect_only_skipped_files(r.err);
      if (args.back() == "1000") {
        EXPECT_TRUE(r.out.starts_with("=== UID 1000 at ") || r.out == "No snapshots found.\n") << r.out;
        continue;
      }
      const json::Value doc = parsed(r.out);
      ASSERT_EQ(doc.find("success")->as_uint(), 1u) << r.out;
      const json::Value& data = *doc.find("data");
      if (const json::Value* snapshots = data.find("snapshots")) {
        for (const json::Value& snapshot : snapshots->items()) {
          json::Value full = snapshot;
          // --compact cut the query text, the same in every version; the rest is as written.
          if (args.back() == "--compact") full.set("snap_sql", *parsed(snapshot_text(0, 0)).find("snap_sql"));
          EXPECT_TRUE(is_written_version(full, changer.versions()));
        }
      } else if (data.is_array()) {
        for (const json::Value& t : data.items()) {
          EXPECT_TRUE(t.kind() == json::Kind::UInt && t.as_uint() >= T0 && t.as_uint() < T0 + FILES);
        }
      }
    }
  }
  changer.stop();
  EXPECT_GT(changer.changes(), 0);
}

TEST(FaultSnapshotStore, PlainUserCannotListOrEnterSomeDirectories) {
  Fixture fx;
  // 1000 may be entered but not listed; 1001 listed but not entered; 1002 is open.
  fx.write(snapshot_path(1000, T0), R"({"uid": 1000, "dump_time": 1700000000})");
  fx.write(snapshot_path(1001, T0 + 1), R"({"uid": 1001, "dump_time": 1700000001})");
  fx.write(snapshot_path(1002, T0 + 2), R"({"uid": 1002, "dump_time": 1700000002})");
  ::chmod(fx.at("/var/kvo/snapshots/1000").c_str(), 0711);
  ::chmod(fx.at("/var/kvo/snapshots/1001").c_str(), 0744);
  const std::string entered = snapshot_path(1001, T0 + 1);
  const std::string denied_line = "DEBUG Failed to read snapshot " + entered + ": Failed to open " + entered;

  const ProcessResult all = fx.run(reader(concat(RANGE, {"--list", "--json"})), NOBODY, READER_ENV);
  EXPECT_EQ(all.exit_code(), 0);
  EXPECT_EQ(all.out, "{\"data\":[1700000002],\"success\":1}\n");
  EXPECT_TRUE(all.err.ends_with(denied_line + "\n")) << all.err;
  EXPECT_EQ(std::count(all.err.begin(), all.err.end(), '\n'), 1) << all.err;

  const ProcessResult unlisted = fx.run(reader(concat(RANGE, {"--id", "1000", "--list"})), NOBODY, READER_ENV);
  EXPECT_EQ(unlisted.exit_code(), 0);
  EXPECT_EQ(unlisted.out, "Available snapshots (0 timestamps):\n");
  EXPECT_EQ(unlisted.err, "");

  // A root that may be entered but not listed: one account still reads, all accounts fail.
  ::chmod(fx.at("/var/kvo/snapshots").c_str(), 0711);
  const ProcessResult one = fx.run(reader(concat(RANGE, {"--id", "1002", "--list", "--json"})), NOBODY, READER_ENV);
  EXPECT_EQ(one.exit_code(), 0);
  EXPECT_EQ(one.out, "{\"data\":[1700000002],\"success\":1}\n");
  const ProcessResult refused = fx.run(reader(concat(RANGE, {"--list"})), NOBODY, READER_ENV);
  EXPECT_EQ(refused.exit_code(), 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "Error: Failed to read /var/kvo/snapshots\n\nCaused by:\n    Permission denied (os error 13)\n");
}

TEST(FaultSnapshotStore, DeeplyNestedSnapshotsAreSkippedWithoutHarm) {
  Fixture fx;
  fx.write(snapshot_path(1000, T0), R"({"uid": 1000, "dump_time": 1700000000})");
  fx.write(snapshot_path(1000, T0 + 1), nested(200000, false));
  fx.write(snapshot_path(1000, T0 + 2), zlib_compress("{\"snap_sql\": " + nested(100000, true) + "}"));
  fx.write(snapshot_path(1000, T0 + 3), nested(127, false));  // the deepest accepted
  const ProcessResult r = fx.run_shell(BOUNDED, reader(concat(RANGE, {"--list", "--json"})), READER_ENV);
  EXPECT_EQ(r.exit_code(), 0);
  EXPECT_EQ(r.out, "{\"data\":[1700000000],\"success\":1}\n");
  for (const int k : {1, 2}) {
    const std::string path = snapshot_path(1000, T0 + k);
    EXPECT_TRUE(has(r.err, "DEBUG Failed to read snapshot " + path + ": Invalid snapshot " + path + "\n")) << r.err;
  }
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  const ProcessResult text = fx.run_shell(BOUNDED, reader(concat(RANGE, {"--json"})), READER_ENV);
  EXPECT_EQ(text.exit_code(), 0);
  EXPECT_EQ(parsed(text.out).find("data")->find("snapshots")->items().size(), 2u);
}

// --- Standard streams -------------------------------------------------------

TEST(FaultStandardStreams, ClosedOrFullStreamsEndTheRunWithStatusOne) {
  Fixture fx;
  fx.write(snapshot_path(1000, T0), R"({"uid": 1000, "dump_time": 1700000000})");
  fx.write("/var/run/kvostats.pid", " 1\n");
  fx.write("/var/kvo/novix_top.json", "{\"timestamp\": 5, \"users\": []}\n");
  const std::string bad_fd = "Error: Bad file descriptor (os error 9)\n";
  const std::string no_space = "Error: No space left on device (os error 28)\n";
  struct Case {
    std::string name;
    std::string script;
    std::vector<std::string> argv;
    std::string err;  // "-" when standard error is closed too
    int status;
  };
  const std::vector<Case> cases = {
      {"reader list, output closed", "exec \"$@\" >&-", reader({"--timestamp", "1700000000", "--list"}), bad_fd, 1},
      {"reader report, output closed", "exec \"$@\" >&-", reader({"--timestamp", "1700000000"}), bad_fd, 1},
      {"reader help, output closed", "exec \"$@\" >&-", reader({"--help"}), bad_fd, 1},
      {"reader, output file full", "exec \"$@\"", reader({"--timestamp", "1700000000", "--json", "-o", "/dev/full"}),
       no_space, 1},
      {"reader, both streams closed", "exec \"$@\" >&- 2>&-", reader({"--timestamp", "1700000000", "--json"}), "-", 1},
      {"reader error, error stream closed", "exec \"$@\" 2>&-", reader({"--user", "nosuch-user-x"}), "-", 1},
      {"reader, input closed", "exec \"$@\" <&-", reader({"--timestamp", "1700000000", "--list", "--json"}), "", 0},
      {"top report, output closed", "exec \"$@\" >&-", top({"--json"}), bad_fd, 1},
      {"top report, output full", "exec \"$@\" >/dev/full", top({"--json"}), no_space, 1},
      {"top version, output closed", "exec \"$@\" >&-", top({"--version"}), bad_fd, 1},
      {"top report, both streams closed", "exec \"$@\" >&- 2>&-", top({"--json"}), "-", 1},
      {"top report, input closed", "exec \"$@\" <&-", top({"--json"}), "", 0},
  };
  for (const Case& c : cases) {
    const ProcessResult r = fx.run_shell(BOUNDED, concat({"/bin/sh", "-c", c.script, "sh"}, c.argv), READER_ENV);
    EXPECT_EQ(r.exit_code(), c.status) << c.name << "\n" << r.err;
    if (c.err != "-") {
      EXPECT_EQ(r.err, c.err) << c.name;
    }
    if (c.status == 0) {
      EXPECT_FALSE(r.out.empty()) << c.name;
    }
  }
}

// --- Helper programs --------------------------------------------------------

constexpr std::string_view KAPPIX = "/usr/share/kvo-voroz3/scripts/kvostats-kappix-helper";
constexpr std::string_view QUELLOR = "/usr/share/kvo-voroz3/scripts/kvostats-quellor-helper";

// A server with two accounts, a running daemon, an enabled quellor and
// helpers that `kappix` and `limits` (shell snippets run for "user-info-sys"
// and "limits") stand in for.
class TopServer {
 public:
  TopServer() {
    fx_.write("/etc/login.defs", "UID_MIN 1000\nUID_MAX 200000\n");
    fx_.add_accounts({"alice:x:41001:41001::/home/alice:/bin/sh", "bob:x:41002:41002::/home/bob:/bin/sh"});
    fx_.write("/var/run/kvostats.pid", " 1\n");
    fx_.write("/var/kvo/novix_top.json", saved_users({41001, 41002}));
    fx_.write("/usr/sbin/brol", "#!/bin/sh\nexit 0\n", 0755);
    fx_.write("/usr/sbin/vornic", "#!/bin/sh\necho 'USER CPU READ WRITE RESTRICT'\n", 0755);
    helpers(R"(printf '{"users": [{"uid": 41001, "username": "alice", "reseller": "res", "display_name": "",)"
            R"( "email": "", "locale": "", "domain": "alice.example"}], "unresolved": []}')",
            R"(printf '{"alice": {"cpu": 5, "io": 6}}')");
  }

  const Fixture& fixture() const { return fx_; }

  /// The saved document with one user per id, the CPU figure growing with
  /// the id; `named` users are called "u<id>", the others go by their account.
  static std::string saved_users(const std::vector<std::uint32_t>& ids, bool named = false) {
    std::string out = "{\"timestamp\": 1700000000, \"users\": [\n";
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const std::string id = std::to_string(ids[i]);
      if (i > 0) out += ",\n";
      out += "{\"id\": " + id + (named ? ", \"username\": \"u" + id + "\"" : "") + ", \"usage\": {\"cpu\": {\"all\": " + id +
             "}, \"io\": {\"all\": 1}, \"iops\": 1, \"ep\": 1, \"mem\": 1, \"pno\": 1}, \"limit\": {\"cpu\": {\"all\": "
             "100, \"mysql\": 7}, \"io\": {\"all\": 1}, \"iops\": 1, \"ep\": 1, \"mem\": 1, \"pno\": 1}}";
    }
    return out + "]}\n";
  }

  void helpers(const std::string& user_info, const std::string& limits) const {
    fx_.write(KAPPIX,
              "#!/bin/sh\ncase \"$1\" in\n  user-info-sys) " + user_info + " ;;\n  admins) printf '[]' ;;\n  *) exit 3 ;;\nesac\n",
              0755);
    fx_.write(QUELLOR,
              "#!/bin/sh\ncase \"$1\" in\n  limits) " + limits + " ;;\n  quellor-mode) echo none ;;\n  *) exit 3 ;;\nesac\n",
              0755);
  }

  ProcessResult run(const std::vector<std::string>& args) const { return fx_.run_shell(BOUNDED, top(args)); }

 private:
  Fixture fx_;
};

// The user objects of a report by name: its domain and MySQL CPU limit.
struct Shown {
  std::string domain;
  json::Value cpu_limit;
};
std::map<std::string, Shown> shown(const std::string& report) {
  std::map<std::string, Shown> users;
  const json::Value doc = parsed(report);
  const json::Value* list = doc.find("users");
  if (list == nullptr) return users;
  for (const json::Value& u : list->items()) {
    const json::Value* mysql = u.find("limit")->find("cpu")->find("mysql");
    users[std::string(u.find("username")->as_string())] =
        Shown{std::string(u.find("domain")->as_string()), mysql != nullptr ? *mysql : json::Value()};
  }
  return users;
}

TEST(FaultHelpers, HelpersThatDieLingerOrFloodStillGiveTheReport) {
  const TopServer server;
  const std::string good_user_info =
      R"(printf '{"users": [{"uid": 41001, "username": "alice", "reseller": "res", "display_name": "",)"
      R"( "email": "", "locale": "", "domain": "alice.example"}], "unresolved": []}')";
  const std::string good_limits = R"(printf '{"alice": {"cpu": 5, "io": 6}}')";
  const std::string megabytes = "head -c 8000000 /dev/zero | tr '\\0' ' '";
  struct Case {
    std::string name;
    std::string user_info;
    std::string limits;
    std::string alice_domain;  // "N/A" when the panel lookup failed
    json::Value alice_cpu_limit;  // the saved 7 when the limits were not had
  };
  const std::vector<Case> cases = {
      {"answers", good_user_info, good_limits, "alice.example", json::Value::number(5)},
      {"killed mid-output", R"(printf '{"users": [{"uid": 41001, "usern'; kill -9 $$)",
       R"(printf '{"alice": {"cp'; kill -9 $$)", "N/A", json::Value::integer(7)},
      {"grandchild holds the pipes for a while", "(sleep 2) & " + good_user_info, "(sleep 2) & " + good_limits,
       "alice.example", json::Value::number(5)},
      {"megabytes on both streams", good_user_info + "; " + megabytes + "; " + megabytes + " >&2",
       megabytes + " >&2; " + good_limits + "; " + megabytes, "alice.example", json::Value::number(5)},
      {"megabytes and a failure", megabytes + "; " + megabytes + " >&2; exit 1", megabytes + " >&2; exit 2", "N/A",
       json::Value::integer(7)},
      {"nested far too deep", "printf '" + nested(100000, false) + "'",
       "printf '{\"alice\": " + nested(100000, true) + "}'", "N/A", json::Value::integer(7)},
  };
  for (const Case& c : cases) {
    server.helpers(c.user_info, c.limits);
    const ProcessResult r = server.run({"--json"});
    EXPECT_EQ(r.exit_code(), 0) << c.name << "\n" << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    const auto users = shown(r.out);
    ASSERT_EQ(users.size(), 2u) << c.name << "\n" << r.out;
    EXPECT_EQ(users.at("alice").domain, c.alice_domain) << c.name;
    EXPECT_EQ(users.at("bob").domain, "N/A") << c.name;
    EXPECT_EQ(users.at("alice").cpu_limit, c.alice_cpu_limit) << c.name << "\n" << r.out;
  }
}

TEST(FaultHelpers, PanelAnswerForAHundredThousandAccounts) {
  const TopServer server;
  constexpr std::uint32_t FIRST = 100000;
  constexpr std::uint32_t COUNT = 100000;
  std::vector<std::uint32_t> ids;
  std::string answer = "{\"unresolved\": [{\"uid\": 1, \"reason\": \"none\"}], \"users\": [\n";
  for (std::uint32_t i = 0; i < COUNT; ++i) {
    const std::string id = std::to_string(FIRST + i);
    ids.push_back(FIRST + i);
    if (i > 0) answer += ",\n";
    answer += "{\"uid\": " + id + ", \"username\": \"u" + id + "\", \"reseller\": \"r\", \"display_name\": \"\", " +
              "\"email\": \"\", \"locale\": \"\", \"domain\": \"d" + id + ".example\"}";
  }
  answer += "]}\n";
  const Fixture& fx = server.fixture();
  fx.write("/etc/login.defs", "UID_MIN 1000\nUID_MAX 250000\n");
  fx.write("/var/kvo/novix_top.json", TopServer::saved_users(ids, true));
  fx.write("/var/kvo/panel-answer.json", answer);
  // The helper checks that it got every uid as an argument of one run.
  server.helpers("[ $# -eq " + std::to_string(COUNT + 1) + " ] && [ \"$2\" = " + std::to_string(FIRST) +
                     " ] && exec cat /var/kvo/panel-answer.json; exit 1",
                 "printf '{}'");
  const ProcessResult r = server.run({"--json", "--max", "3"});
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The three largest ids, each with the domain the panel gave for it.
  const json::Value doc = parsed(r.out);
  ASSERT_EQ(doc.find("users")->items().size(), 3u) << r.out;
  std::uint64_t expected_id = FIRST + COUNT - 1;
  for (const json::Value& u : doc.find("users")->items()) {
    EXPECT_EQ(u.find("id")->as_uint(), expected_id);
    EXPECT_EQ(u.find("username")->as_string(), "u" + std::to_string(expected_id));
    EXPECT_EQ(u.find("domain")->as_string(), "d" + std::to_string(expected_id) + ".example");
    --expected_id;
  }
}

// --- Saved document ---------------------------------------------------------

TEST(FaultSavedDocument, NestingThousandsDeepIsACleanError) {
  const TopServer server;
  const Fixture& fx = server.fixture();
  for (const bool objects : {false, true}) {
    fx.write("/var/kvo/novix_top.json",
             "{\"timestamp\": 1, \"resellers\": [" + nested(100000, objects) + "]}\n");
    const ProcessResult r = server.run({"--json"});
    EXPECT_EQ(r.exit_code(), 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: Failed to parse /var/kvo/novix_top.json\n\nCaused by:\n    ")) << r.err;
    EXPECT_TRUE(has(r.err, " at line 1 column ")) << r.err;
  }
  // The usage cache nested as deep counts as no cache.
  fx.write("/var/kvo/novix_top.json", TopServer::saved_users({41001}));
  fx.write("/var/kvo/novix_vornic.json", "{\"dbquellor_data\": {\"alice\": " + nested(100000, true) + "}}");
  const ProcessResult cache = server.run({"--json"});
  EXPECT_EQ(cache.exit_code(), 0) << cache.err;
  EXPECT_EQ(shown(cache.out).size(), 1u);
}

// --- Memory ---------------------------------------------------------------

TEST(FaultMemory, RunningOutOfMemoryEndsTheRunWithAnErrorReport) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  const TopServer server;
  // A saved document of a gigabyte (sparse, so it costs no disk) under a
  // quarter of that in address space.
  const std::filesystem::path saved = server.fixture().at("/var/kvo/novix_top.json");
  std::filesystem::resize_file(saved, std::uintmax_t{1} << 30);
  const ProcessResult r =
      server.fixture().run(concat({"/bin/sh", "-c", "ulimit -v 262144; exec \"$@\"", "sh"}, top({"--json"})));
  EXPECT_EQ(r.exit_code(), 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Cannot allocate memory (os error 12)\n");
}

}  // namespace
}  // namespace kvostats::e2e

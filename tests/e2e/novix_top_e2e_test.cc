// novix-top run as the panel runs it: a saved top document, a quellor usage
// cache, login configuration, accounts and fake helper programs laid over /etc,
// /var and /usr of a private mount namespace; the built program started as the
// superuser, as a plain user, as a uid without an account and as root of a
// container, its streams, exit status, marker file and the helpers it called
// checked as the caller sees them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/json_writer.h"
#include "kvostats-core/testing/process_watch.h"
#include "kvostats-core/testing/test_support.h"
#include "kvostats-core/testing/tmux_session.h"
#include "tests/e2e/e2e_support.h"

extern char** environ;

namespace kvostats::e2e {
namespace {

using testing::ProcessResult;
using Lines = std::vector<std::string>;

constexpr std::string_view KAPPIX = "/usr/share/kvo-voroz3/scripts/kvostats-kappix-helper";
constexpr std::string_view QUELLOR = "/usr/share/kvo-voroz3/scripts/kvostats-quellor-helper";
constexpr std::string_view BROL = "/usr/sbin/brol";
constexpr std::string_view VORNIC = "/usr/sbin/vornic";
constexpr std::string_view SAVED = "/var/kvo/novix_top.json";
constexpr std::string_view CACHE = "/var/kvo/novix_vornic.json";
constexpr std::string_view PID_FILE = "/var/run/kvostats.pid";
constexpr std::string_view MARKER = "/var/kvo/quellor.ts";
constexpr std::string_view CONFIG = "/etc/sysconfig/kvostats2";

constexpr uid_t ALICE = 41001;
constexpr uid_t BOB = 41002;
constexpr uid_t NAMELESS = 4242;  // no account anywhere
const RunAs AS_ROOT{};
const RunAs AS_ALICE{std::pair{ALICE, ALICE}};
const RunAs AS_BOB{std::pair{BOB, BOB}};
const RunAs AS_NAMELESS{std::pair{NAMELESS, NAMELESS}};
const RunAs AS_CONTAINER_ROOT{std::nullopt, true};

const std::string NO_SPACE = "Error: No space left on device (os error 28)\n";

std::vector<std::string> command(std::vector<std::string> args) {
  args.insert(args.begin(), PROGRAM);
  return args;
}

// A shell `printf` that writes `bytes` exactly, whatever they hold.
std::string sh_print(std::string_view bytes, std::string_view redirect = "") {
  std::string format;
  for (const unsigned char c : bytes) {
    if (std::isalnum(c) || c == ' ' || c == '_' || c == '-' || c == '.') {
      format += static_cast<char>(c);
    } else {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      format += octal;
    }
  }
  return "printf '" + format + "'" + std::string(redirect);
}

// What a fake tool does for one first argument: a shell snippet.
std::string answer(std::string_view out, int exit_code = 0, std::string_view err = "") {
  std::string snippet = sh_print(out);
  if (!err.empty()) snippet += "; " + sh_print(err, " >&2");
  return snippet + "; exit " + std::to_string(exit_code);
}

using Answers = std::vector<std::pair<std::string, std::string>>;  // first argument -> snippet

// --- The server most cases run on ------------------------------------------
//
// Login range 1000..60000; accounts alice, bob (a reseller), carol and adm (a
// panel administrator). The saved document holds, in this order: alice, carol
// (no user name: named by her local account), adm, ct (a container id above
// the account range), ghost (no name anywhere: shown as "N/A"), and sys and
// big, whose ids fall outside the login range.

const std::string SAVED_TOP = R"({
  "timestamp": 1700000000.5,
  "ignored": {"deep": [1, 2]},
  "resellers": [
    {"id": 1000041002, "name": "old", "users": 2},
    {"id": 41003},
    {"id": 41050},
    {"id": -5, "name": "bob"},
    "loose"
  ],
  "users": [
    {"id": 41001, "username": "alice",
     "usage": {"cpu": {"all": 20, "mysql": 1}, "io": {"all": 100}, "iops": 1, "ep": 4, "mem": 300, "pno": 2},
     "limit": {"cpu": {"all": 100}, "io": {"all": 1024}, "iops": 10, "ep": 20, "mem": 1048576, "pno": 50},
     "restricted": true, "restriction": {"reason": "Violated the cpu limit", "time": 1600000000}},
    {"id": 41003, "domain": "carol.example",
     "usage": {"cpu": {"all": 30}, "io": {"all": 4096}, "iops": 2, "ep": 1, "mem": 100, "pno": 4},
     "limit": {"cpu": {"all": 100, "mysql": 7}, "io": {"all": 1024}, "iops": 10, "ep": 20, "mem": 1048576,
               "pno": 50},
     "domains": [
       {"id": 7, "name": "shop.carol.example", "docroot": "/home/carol/shop", "extra": null,
        "usage": {"cpu": {"all": 1.5}, "io": {"all": 2}, "iops": 3, "ep": 4, "mem": 5, "pno": 6},
        "limit": {"cpu": {"all": 10}, "io": {"all": 20}, "iops": 30, "ep": 40, "mem": 50, "pno": 60}},
       {"id": 8, "name": null,
        "usage": {"cpu": {"all": 0}, "io": {"all": 0}, "iops": 0, "ep": 0, "mem": 0, "pno": 0},
        "limit": {"cpu": {"all": 0}, "io": {"all": 0}, "iops": 0, "ep": 0, "mem": 0, "pno": 0}}
     ]},
    {"id": 41004, "username": "adm",
     "usage": {"cpu": {"all": 90}, "io": {"all": 9999}, "iops": 9, "ep": 9, "mem": 999, "pno": 9},
     "limit": {"cpu": {"all": 100}, "io": {"all": 1024}, "iops": 10, "ep": 20, "mem": 1048576, "pno": 50}},
    {"id": 1000000001, "username": "ct",
     "usage": {"cpu": {"all": 5}, "io": {"all": 200}, "iops": 3, "ep": 3, "mem": 200, "pno": 3},
     "limit": {"cpu": {"all": 100}, "io": {"all": 1024}, "iops": 10, "ep": 20, "mem": 1048576, "pno": 50},
     "restricted": true, "restriction": {"reason": "old", "time": 5}},
    {"id": 41099, "username": "", "domain": "ghost.example", "reseller": "r",
     "usage": {"cpu": {"all": 10}, "io": {"all": 50}, "iops": 4, "ep": 2, "mem": 400, "pno": 1},
     "limit": {"cpu": {"all": 100}, "io": {"all": 1024}, "iops": 10, "ep": 20, "mem": 1048576, "pno": 50}},
    {"id": 100, "username": "sys",
     "usage": {"cpu": {"all": 99}, "io": {"all": 99999}, "iops": 99, "ep": 99, "mem": 9999, "pno": 99},
     "limit": {"cpu": {"all": 100}, "io": {"all": 1024}, "iops": 10, "ep": 20, "mem": 1048576, "pno": 50}},
    {"id": 70000, "username": "big",
     "usage": {"cpu": {"all": 98}, "io": {"all": 99998}, "iops": 98, "ep": 98, "mem": 9998, "pno": 98},
     "limit": {"cpu": {"all": 100}, "io": {"all": 1024}, "iops": 10, "ep": 20, "mem": 1048576, "pno": 50}}
  ]
}
)";

const std::string USAGE_CACHE = R"({"dbquellor_data": {
  "alice": {"cpu": 35, "io": 50, "cause_of_restrict": "-", "time_of_restrict": 0},
  "carol": {"cpu": 1.5, "io": 2048},
  "zed": {"cpu": 99}
}, "other": 1}
)";

// alice's line is lighter than her cached figures and changes nothing; carol's
// is heavier (cpu 3, io 1024) and brings a read restriction.
const std::string MONITOR_OUTPUT =
    "USER CPU READ WRITE RESTRICT\n"
    "alice 1 1 1 -\n"
    "carol 0/3 1K/0 0/0 read/1700000100\n"
    "short line\n";

const std::string USER_INFO = R"({"users": [
  {"uid": 41001, "username": "alice", "reseller": "bob", "display_name": "Alice", "email": "a@example.com",
   "locale": "en", "domain": "alice.example", "extra": [1]},
  {"uid": 1000000001, "username": "ct", "reseller": "", "display_name": "", "email": "", "locale": "",
   "domain": ""}
], "unresolved": [{"uid": 41003, "reason": "no panel account"}]}
)";

const std::string LIMITS = R"({"alice": {"cpu": 10, "io": 5, "note": "x"},
  "carol": {"io": 2, "error": "no such user"},
  "ct": {"absent": true}}
)";

Answers kappix_answers() {
  return {{"user-info-sys", answer(USER_INFO)},
          {"admins", answer("[\"adm\"]\n")},
          {"reseller-users", answer("[\"alice\", \"zed\"]\n")}};
}
Answers quellor_answers(std::string_view mode_output = "\"all\"\n") {
  return {{"quellor-mode", answer(mode_output)}, {"limits", answer(LIMITS)}};
}
Answers brol_answers() { return {{"list", answer("")}}; }
Answers vornic_answers() { return {{"-c", answer(MONITOR_OUTPUT)}}; }

// `lines` in sorted order: the calls of a run compared as a set.
Lines set_of(Lines lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

class TopServer {
 public:
  TopServer() {
    fx_.write("/etc/login.defs", "# ids of ordinary accounts\nUID_MIN 1000\nUID_MAX 60000\n");
    fx_.add_accounts({"alice:x:41001:41001::/home/alice:/bin/sh", "bob:x:41002:41002::/home/bob:/bin/sh",
                      "carol:x:41003:41003::/home/carol:/bin/sh", "adm:x:41004:41004::/home/adm:/bin/sh"});
    fx_.write(PID_FILE, " 1\n");
    fx_.write(SAVED, SAVED_TOP);
    fx_.write(CACHE, USAGE_CACHE);
    // Plain users may create the marker here: only the run decides whether it does.
    std::filesystem::permissions(fx_.at("/var/kvo"), std::filesystem::perms::all);
    tool(KAPPIX, kappix_answers());
    tool(QUELLOR, quellor_answers());
    tool(BROL, brol_answers());
    tool(VORNIC, vornic_answers());
  }

  const Fixture& fixture() const { return fx_; }

  /// Installs a fake `path` that logs its name and arguments to the call log
  /// (outside the overlay, writable by every caller) and answers by its first
  /// argument; an unexpected first argument exits with 3.
  void tool(std::string_view path, const Answers& answers) const {
    const std::string name = std::filesystem::path(path).filename();
    // Helpers run side by side and append to one log: one write per line.
    std::string script = "#!/bin/sh\nline='" + name + "'; for a in \"$@\"; do line=\"$line $a\"; done\n" +
                         "printf '%s\\n' \"$line\" >>'" + log_path() + "'\ncase \"$1\" in\n";
    for (const auto& [first, snippet] : answers) script += "  '" + first + "') " + snippet + " ;;\n";
    script += "esac\nexit 3\n";
    fx_.write(path, script, 0755);
  }

  /// A fake `path` that does the same `snippet` whatever it is asked.
  void tool_always(std::string_view path, const std::string& snippet) const {
    tool(path, {{"list", snippet}, {"-c", snippet}, {"quellor-mode", snippet}, {"limits", snippet},
                {"user-info-sys", snippet}, {"admins", snippet}, {"reseller-users", snippet}});
  }

  void remove(std::string_view path) const { std::filesystem::remove(fx_.at(path)); }

  /// Runs novix-top with `args`; the call log starts empty.
  ProcessResult run(const std::vector<std::string>& args, const RunAs& as = AS_ROOT) const {
    testing::write_file(log_path(), "", 0666);
    return fx_.run(command(args), as);
  }
  /// The same with `env` added to the program's environment.
  ProcessResult run_with(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                         const RunAs& as = AS_ROOT) const {
    testing::write_file(log_path(), "", 0666);
    return fx_.run(command(args), as, env);
  }
  ProcessResult run_shell(const std::string& script, const std::vector<std::string>& args) const {
    testing::write_file(log_path(), "", 0666);
    return fx_.run_shell(script, command(args));
  }

  /// The helpers and tools the last run started, one line each: name and
  /// arguments, sorted (they run side by side, in no fixed order).
  Lines calls() const {
    Lines lines;
    const std::string log = testing::read_file(log_path());
    for (std::size_t start = 0; start < log.size();) {
      const std::size_t end = log.find('\n', start);
      lines.push_back(log.substr(start, end - start));
      start = end + 1;
    }
    return set_of(std::move(lines));
  }

 private:
  std::string log_path() const { return (fx_.scratch() / "calls.log").string(); }

  Fixture fx_;
};

// The calls of a superuser's run over the saved document.
const std::string CALL_BROL = "brol list";
const std::string CALL_MODE = "kvostats-quellor-helper quellor-mode";
const std::string CALL_USER_INFO = "kvostats-kappix-helper user-info-sys 41001 41003 41004 1000000001 41099";
const std::string CALL_ADMINS = "kvostats-kappix-helper admins";
const std::string CALL_VORNIC = "vornic -c";
const std::string CALL_LIMITS = "kvostats-quellor-helper limits alice carol adm ct";
const Lines ROOT_CALLS = {CALL_BROL, CALL_MODE, CALL_USER_INFO, CALL_ADMINS, CALL_VORNIC, CALL_LIMITS};

// The "username" of every user object of a report, in print order.
Lines shown_users(const std::string& report) {
  static const std::regex USERNAME(R"re(\n      "username": "([^"]*)"\n)re");
  Lines names;
  for (auto it = std::sregex_iterator(report.begin(), report.end(), USERNAME); it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Checks a status document printed between `before` and `after` (its
// timestamp is the time of the run) and returns it with the timestamp as T.
std::string stamped(const std::string& doc, std::time_t before, std::time_t after) {
  static const std::regex STAMP(R"(\n  "timestamp": (\d+)\.0\n\}\n$)");
  std::smatch m;
  if (!std::regex_search(doc, m, STAMP)) {
    ADD_FAILURE() << "no current timestamp in\n" << doc;
    return doc;
  }
  const long long t = std::stoll(m[1]);
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);
  return doc.substr(0, static_cast<std::size_t>(m.position(0))) + "\n  \"timestamp\": T\n}\n";
}

std::string status_doc(std::string_view result, bool context) {
  return std::string("{\n") + (context ? "  \"context\": {},\n" : "") + "  \"result\": \"" + std::string(result) +
         "\",\n  \"timestamp\": T\n}\n";
}

const std::string NAMESPACE_REFUSAL =
    "Permission denied. Caller identity cannot be verified outside the initial user namespace.";
std::string reseller_refusal(std::string_view value) {
  return "Permission denied. Reseller can view information only about himself. Option --for-reseller=" +
         std::string(value) + " is forbidden.";
}

// --- Reports as printed ------------------------------------------------------
//
// The expected reports are put together from their parts, each value written
// as the program prints it: members in name order, two spaces an indent, a
// value of nesting `depth` closed at 2 * `depth` spaces.

using Members = std::vector<std::pair<std::string, std::string>>;  // name -> printed value

// A JSON string of `text`, which needs no escapes.
std::string string_value(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string indent(int depth) { return std::string(2 * static_cast<std::size_t>(depth), ' '); }

// One member line of an object at nesting `depth`, with the comma that
// follows it unless it is the last.
std::string member_line(int depth, const std::string& name, const std::string& value, bool last) {
  return indent(depth + 1) + string_value(name) + ": " + value + (last ? "\n" : ",\n");
}

std::string object(int depth, const Members& members) {
  if (members.empty()) return "{}";
  std::string text = "{\n";
  for (std::size_t i = 0; i < members.size(); ++i) {
    text += member_line(depth, members[i].first, members[i].second, i + 1 == members.size());
  }
  return text + indent(depth) + "}";
}

std::string array(int depth, const Lines& items) {
  if (items.empty()) return "[]";
  std::string text = "[\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    text += indent(depth + 1) + items[i] + (i + 1 == items.size() ? "\n" : ",\n");
  }
  return text + indent(depth) + "]";
}

// The six figures of a usage or limits object as printed; a MySQL share that
// is "" is left out.
struct Figures {
  std::string cpu;
  std::string cpu_mysql = {};
  std::string ep, io;
  std::string io_mysql = {};
  std::string iops, mem, pno;
};

Figures with_mysql(Figures figures, std::string cpu_mysql, std::string io_mysql) {
  figures.cpu_mysql = std::move(cpu_mysql);
  figures.io_mysql = std::move(io_mysql);
  return figures;
}

std::string share(int depth, const std::string& all, const std::string& mysql) {
  Members members = {{"all", all}};
  if (!mysql.empty()) members.emplace_back("mysql", mysql);
  return object(depth, members);
}

std::string figures(int depth, const Figures& f) {
  return object(depth, {{"cpu", share(depth + 1, f.cpu, f.cpu_mysql)},
                        {"ep", f.ep},
                        {"io", share(depth + 1, f.io, f.io_mysql)},
                        {"iops", f.iops},
                        {"mem", f.mem},
                        {"pno", f.pno}});
}

// A user object of the "users" array (nesting 2).
struct UserRecord {
  std::string domain;
  std::string id;
  Figures limit;
  std::string reseller;
  std::optional<std::pair<std::string, std::string>> restriction = {};  ///< reason, time
  Figures usage;
  std::string username;
};

std::string user_object(const UserRecord& u) {
  Members members = {{"domain", string_value(u.domain)},
                     {"id", u.id},
                     {"limit", figures(3, u.limit)},
                     {"reseller", string_value(u.reseller)},
                     {"restricted", u.restriction ? "true" : "false"}};
  if (u.restriction) {
    const Members restriction = {{"reason", string_value(u.restriction->first)}, {"time", u.restriction->second}};
    members.emplace_back("restriction", object(3, restriction));
  }
  members.emplace_back("usage", figures(3, u.usage));
  members.emplace_back("username", string_value(u.username));
  return object(2, members);
}

// A domain object of a user's "domains" array (nesting 4).
struct DomainRecord {
  std::string docroot;
  std::string id;
  Figures limit;
  std::string name = {};  ///< "" when the domain has none
  Figures usage;
};

std::string domain_object(const DomainRecord& d) {
  Members members = {{"docroot", string_value(d.docroot)}, {"id", d.id}, {"limit", figures(5, d.limit)}};
  if (!d.name.empty()) members.emplace_back("name", string_value(d.name));
  members.emplace_back("usage", figures(5, d.usage));
  return object(4, members);
}

// A reseller entry (nesting 2) with its "id", "name" and any other members.
std::string reseller_entry(const std::string& id, const std::string& name, Members more = {}) {
  Members members = {{"id", id}, {"name", string_value(name)}};
  members.insert(members.end(), more.begin(), more.end());
  return object(2, members);
}

// The saved resellers as the superuser sees them, each named after the local
// account of its id.
const Lines SUPERUSER_RESELLERS = {reseller_entry("1000041002", "bob", {{"users", "2"}}),
                                   reseller_entry("41003", "carol"), reseller_entry("41050", "N/A"),
                                   reseller_entry("-5", "bob"), string_value("loose")};

// A superuser's report over the saved document with the quellor enabled.
std::string superuser_report(std::string_view mode, const std::vector<UserRecord>& users) {
  Lines printed;
  for (const UserRecord& u : users) printed.push_back(user_object(u));
  return object(0, {{"mySqlQuellor", string_value("enabled")},
                    {"mySqlQuellorMode", string_value(mode)},
                    {"resellers", array(1, SUPERUSER_RESELLERS)},
                    {"result", string_value("success")},
                    {"timestamp", "1700000000.5"},
                    {"users", array(1, printed)}}) +
         "\n";
}

// The saved figures, as printed. Every user has the same limits.
const Figures SAVED_LIMIT{
    .cpu = "100.0", .ep = "20.0", .io = "1024.0", .iops = "10.0", .mem = "1048576.0", .pno = "50.0"};
const Figures ALICE_USAGE{.cpu = "20.0", .ep = "4.0", .io = "100.0", .iops = "1.0", .mem = "300.0", .pno = "2.0"};
const Figures CAROL_USAGE{.cpu = "30.0", .ep = "1.0", .io = "4096.0", .iops = "2.0", .mem = "100.0", .pno = "4.0"};
const Figures GHOST_USAGE{.cpu = "10.0", .ep = "2.0", .io = "50.0", .iops = "4.0", .mem = "400.0", .pno = "1.0"};
const Figures CT_USAGE{.cpu = "5.0", .ep = "3.0", .io = "200.0", .iops = "3.0", .mem = "200.0", .pno = "3.0"};
// In mode "all" the MySQL limits are "-".
const Figures LIMIT_MODE_ALL = with_mysql(SAVED_LIMIT, R"("-")", R"("-")");
// carol's restriction, from the monitor's line.
const std::pair<std::string, std::string> READ_RESTRICTION{"Violated the read limit", "1700000100"};

// --- Full reports ------------------------------------------------------------

// Mode "all", ordered by CPU: adm is an administrator, sys and big lie outside
// the login range; carol's figures come from the monitor, ghost is "N/A". The
// MySQL usage is the quellor's, capped by the account's.
const std::string REPORT_MODE_ALL = superuser_report(
    "all", {{.domain = "carol.example", .id = "41003", .limit = LIMIT_MODE_ALL, .reseller = "N/A",
             .restriction = READ_RESTRICTION, .usage = with_mysql(CAROL_USAGE, "3.0", "1024.0"), .username = "carol"},
            {.domain = "alice.example", .id = "41001", .limit = LIMIT_MODE_ALL, .reseller = "bob",
             .usage = with_mysql(ALICE_USAGE, "20.0", "50.0"), .username = "alice"},
            {.domain = "N/A", .id = "41099", .limit = LIMIT_MODE_ALL, .reseller = "N/A",
             .usage = with_mysql(GHOST_USAGE, "0.0", "0.0"), .username = "N/A"},
            {.domain = "N/A", .id = "1000000001", .limit = LIMIT_MODE_ALL, .reseller = "N/A",
             .usage = with_mysql(CT_USAGE, "0.0", "0.0"), .username = "ct"}});

TEST(TopReport, SuperuserReportInModeAllIsExact) {
  const TopServer server;
  const ProcessResult r = server.run({"--json"});
  EXPECT_EQ(r.out, REPORT_MODE_ALL);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code(), 0);
  EXPECT_EQ(server.calls(), set_of(ROOT_CALLS));
}

// Another mode: the quellor's limits (io in KiB) replace the saved ones unless
// the helper reports an error for the user; usage is the quellor's own figure.
const std::string REPORT_OTHER_MODE = superuser_report(
    "abc", {{.domain = "alice.example", .id = "41001", .limit = with_mysql(SAVED_LIMIT, "10.0", "5120.0"),
             .reseller = "bob", .usage = with_mysql(ALICE_USAGE, "35.0", "50.0"), .username = "alice"},
            // carol's limits keep the saved share (an integer 7) and have no I/O one.
            {.domain = "carol.example", .id = "41003", .limit = with_mysql(SAVED_LIMIT, "7", ""), .reseller = "N/A",
             .restriction = READ_RESTRICTION, .usage = with_mysql(CAROL_USAGE, "3.0", "1024.0"), .username = "carol"},
            {.domain = "N/A", .id = "1000000001", .limit = with_mysql(SAVED_LIMIT, "0.0", "0.0"), .reseller = "N/A",
             .usage = with_mysql(CT_USAGE, "0.0", "0.0"), .username = "ct"}});

TEST(TopReport, SuperuserReportInAnotherModeTakesTheQuellorLimits) {
  const TopServer server;
  server.tool(QUELLOR, quellor_answers("abc\n"));
  const ProcessResult r = server.run({"--json", "--order-by=mysql_cpu", "--max", "3"});
  EXPECT_EQ(r.out, REPORT_OTHER_MODE);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code(), 0);
  EXPECT_EQ(server.calls(), set_of(ROOT_CALLS));
}

TEST(TopReport, OrderFiltersAndLimitChooseTheUsers) {
  const TopServer server;
  struct Case {
    std::vector<std::string> args;
    Lines users;
  };
  const std::vector<Case> cases = {
      {{}, {"carol", "alice", "N/A", "ct"}},
      {{"-o", "ram"}, {"carol", "alice", "N/A", "ct"}},  // unknown words rank by CPU
      {{"--order-by=IO"}, {"carol", "ct", "alice", "N/A"}},
      {{"--order-by=iops"}, {"N/A", "ct", "carol", "alice"}},
      {{"--order-by=ep"}, {"alice", "ct", "N/A", "carol"}},
      {{"--order-by=pmem"}, {"N/A", "alice", "ct", "carol"}},
      {{"--order-by=nproc"}, {"carol", "ct", "alice", "N/A"}},
      {{"--order-by=Mysql_Cpu"}, {"alice", "carol", "ct", "N/A"}},  // ct and ghost tie: saved order
      {{"--order-by=mysql_io"}, {"carol", "alice", "ct", "N/A"}},
      {{"--max=2"}, {"carol", "alice"}},
      {{"-m", "0"}, {"carol"}},
      {{"--max=+7"}, {"carol", "alice", "N/A", "ct"}},
      {{"--username=a"}, {"carol", "alice"}},
      {{"-u", "car"}, {"carol"}},
      {{"--username=A"}, {}},  // "N/A" never matches a user-name filter
      {{"--domain=.example"}, {"carol", "alice"}},
      {{"--domain="}, {"carol", "alice"}},  // only the users without a domain drop out
      {{"--domain", ""}, {"carol", "alice"}},
      {{"--domain=", "--max=1"}, {"carol"}},  // the next option stays an option
      {{"--username="}, {"carol", "alice", "ct"}},
      {{"--domain=N/A"}, {}},
      {{"--for-reseller=bob"}, {"alice"}},
      {{"-r", "adm"}, {"alice"}},  // adm's own record stays out: an administrator
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = server.run(args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(shown_users(r.out), c.users) << label;
    EXPECT_EQ(r.err, "") << label;
    EXPECT_EQ(r.exit_code(), 0) << label;
  }
}

TEST(TopReport, ResellerScopeAsksForItsUsersAndKeepsItsEntries) {
  const TopServer server;
  const ProcessResult r = server.run({"--json", "--for-reseller", "bob"});
  EXPECT_EQ(r.exit_code(), 0);
  // Only the entries named after the reseller.
  const std::string resellers =
      array(1, {reseller_entry("1000041002", "bob", {{"users", "2"}}), reseller_entry("-5", "bob")});
  EXPECT_TRUE(has(r.out, "\n" + member_line(0, "resellers", resellers, false))) << r.out;
  EXPECT_EQ(server.calls(), set_of(Lines{CALL_BROL, CALL_MODE, CALL_USER_INFO, CALL_ADMINS, CALL_VORNIC,
                                   "kvostats-kappix-helper reseller-users bob", CALL_LIMITS}));
  EXPECT_TRUE(std::filesystem::exists(server.fixture().written(MARKER)));
}

TEST(TopReport, HideMysqlClearsQuellorFiguresAndSkipsTheQuellorQueries) {
  const TopServer server;
  const ProcessResult r = server.run({"--json", "--hide-mysql"});
  EXPECT_EQ(r.exit_code(), 0);
  EXPECT_EQ(shown_users(r.out), (Lines{"carol", "alice", "N/A", "ct"}));
  EXPECT_TRUE(has(r.out, "\n  \"mySqlQuellor\": \"enabled\",\n  \"mySqlQuellorMode\": \"all\",\n")) << r.out;
  EXPECT_FALSE(has(r.out, "mysql")) << r.out;
  EXPECT_FALSE(has(r.out, "restriction")) << r.out;
  EXPECT_FALSE(has(r.out, "\"restricted\": true")) << r.out;
  EXPECT_EQ(server.calls(), set_of(Lines{CALL_BROL, CALL_MODE, CALL_USER_INFO, CALL_ADMINS}));
}

TEST(TopReport, DomainsOptionPrintsTheDomainsOfIsolatedAccounts) {
  const TopServer server;
  const ProcessResult without = server.run({"--json"});
  EXPECT_FALSE(has(without.out, "\"domains\"")) << without.out;

  const ProcessResult r = server.run({"--json", "--domains", "--username=carol"});
  EXPECT_EQ(r.exit_code(), 0);
  const Figures zero{.cpu = "0.0", .ep = "0.0", .io = "0.0", .iops = "0.0", .mem = "0.0", .pno = "0.0"};
  const Figures shop_limit{.cpu = "10.0", .ep = "40.0", .io = "20.0", .iops = "30.0", .mem = "50.0", .pno = "60.0"};
  const Figures shop_usage{.cpu = "1.5", .ep = "4.0", .io = "2.0", .iops = "3.0", .mem = "5.0", .pno = "6.0"};
  // The second domain has no name and no docroot in the saved document.
  const std::string domains = array(3, {domain_object({.docroot = "/home/carol/shop",
                                                       .id = "7",
                                                       .limit = shop_limit,
                                                       .name = "shop.carol.example",
                                                       .usage = shop_usage}),
                                        domain_object({.docroot = "", .id = "8", .limit = zero, .usage = zero})});
  EXPECT_TRUE(has(r.out, "\n" + member_line(2, "domain", string_value("carol.example"), false) +
                             member_line(2, "domains", domains, false) + member_line(2, "id", "41003", false)))
      << r.out;
}

// Without a usable quellor the saved MySQL figures and restrictions stay as the
// daemon wrote them ("mysql" values as read, null ones left out).
TEST(TopReport, DisabledQuellorKeepsTheSavedFigures) {
  const TopServer server;
  server.remove(BROL);
  const ProcessResult r = server.run({"--json", "--username=alice"});
  EXPECT_EQ(r.exit_code(), 0);
  EXPECT_TRUE(has(r.out, "\n  \"mySqlQuellor\": \"disabled\",\n  \"mySqlQuellorMode\": \"all\",\n")) << r.out;
  EXPECT_TRUE(has(r.out, R"(
      "restricted": true,
      "restriction": {
        "reason": "Violated the cpu limit",
        "time": 1600000000
      },
      "usage": {
        "cpu": {
          "all": 20.0,
          "mysql": 1
        },
        "ep": 4.0,
        "io": {
          "all": 100.0
        },
)")) << r.out;
  EXPECT_EQ(server.calls(), set_of(Lines{CALL_MODE, CALL_USER_INFO, CALL_ADMINS}));
}

// --- Command line --------------------------------------------------------------

TEST(TopCommandLine, JsonIsRequiredAndUsageErrorsExitWithTwo) {
  const TopServer server;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const auto usage = [](const std::string& problem) {
    return "novix-top: " + problem + "\nTry 'novix-top --help' for more information.\n";
  };
  const std::string max_form = "--max takes a whole number from 0 to 18446744073709551615, not ";
  const std::vector<Case> cases = {
      {{}, 1, "Error: --json flag is required\n"},
      {{"--max=3", "-o", "io", "--hide-mysql", "--domains", "-u", "al"}, 1, "Error: --json flag is required\n"},
      {{"--for-reseller=nobody"}, 1, "Error: --json flag is required\n"},
      {{"--json", "--max", "-1"}, 2, usage(max_form + "'-1'")},
      {{"--json", "--max=1.5"}, 2, usage(max_form + "'1.5'")},
      {{"--json", "--max=abc"}, 2, usage(max_form + "'abc'")},
      {{"--json", "--max=18446744073709551616"}, 2, usage(max_form + "'18446744073709551616'")},
      {{"--json", "--username", "a", "--for-reseller", "b"}, 2,
       usage("options '--username' and '--for-reseller' cannot be used together")},
      {{"--json", "-u", "a", "-r", "a"}, 2, usage("options '--username' and '--for-reseller' cannot be used together")},
      {{"--json", "--json"}, 2, usage("option '--json' given more than once")},
      {{"--json", "--bogus"}, 2, usage("unrecognized option '--bogus'")},
      {{"-json"}, 2, usage("unrecognized option '-json'; did you mean '--json'?")},
      {{"--json", "--oder-by", "io"}, 2, usage("unrecognized option '--oder-by'; did you mean '--order-by'?")},
      // A flag takes no value, not even one that reads as off.
      {{"--json=false"}, 2, usage("option '--json' doesn't allow an argument")},
      {{"--json", "--hide-mysql=no"}, 2, usage("option '--hide-mysql' doesn't allow an argument")},
      {{"--json", "--domains=1"}, 2, usage("option '--domains' doesn't allow an argument")},
      {{"--json="}, 2, usage("option '--json' doesn't allow an argument")},
  };
  for (const Case& c : cases) {
    const ProcessResult r = server.run(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.exit_code(), c.status) << label;
    EXPECT_EQ(r.out, "") << label;
    EXPECT_EQ(r.err, c.err) << label;
    EXPECT_EQ(server.calls(), Lines{}) << label;
    EXPECT_FALSE(std::filesystem::exists(server.fixture().written(MARKER))) << label;
  }
}

TEST(TopCommandLine, HelpAndVersionNeedNoJson) {
  const TopServer server;
  const ProcessResult help = server.run({"--help"});
  EXPECT_EQ(help.exit_code(), 0);
  EXPECT_EQ(help.err, "");
  for (const char* part : {"Show current KVO resource usage", "--json", "Return data in JSON format (required)",
                           "--for-reseller", "--order-by", "Sort order: cpu, mysql_cpu, io, mysql_io, iops, ep, nproc, pmem",
                           "--domains", "--hide-mysql", "Show up to N records (default top 25)"}) {
    EXPECT_TRUE(has(help.out, part)) << part << "\n" << help.out;
  }
  const ProcessResult version = server.run({"-V"});
  EXPECT_EQ(version.exit_code(), 0);
  EXPECT_EQ(version.out, "novix-top 3.0.0\n");
  EXPECT_EQ(server.calls(), Lines{});
}

// --- Who calls ---------------------------------------------------------------

TEST(TopCaller, ContainerRootIsRefusedWithTheNamespaceDocument) {
  const TopServer server;
  const std::vector<std::vector<std::string>> runs = {{"--json"}, {"--json", "--for-reseller=bob"}};
  for (const auto& args : runs) {
    const std::time_t before = std::time(nullptr);
    const ProcessResult r = server.run(args, AS_CONTAINER_ROOT);
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(stamped(r.out, before, after), status_doc(NAMESPACE_REFUSAL, true));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code(), 1);
    EXPECT_EQ(server.calls(), Lines{});
  }
}

TEST(TopCaller, PlainUserSeesOnlyHisOwnRecordAndTouchesNothing) {
  const TopServer server;
  const ProcessResult r = server.run({"--json"}, AS_ALICE);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code(), 0);
  EXPECT_EQ(shown_users(r.out), Lines{"alice"});
  // The control tool is not the plain user's to run: its presence is enough.
  EXPECT_TRUE(has(r.out, "\n  \"mySqlQuellor\": \"enabled\",\n")) << r.out;
  EXPECT_TRUE(has(r.out, "\n  \"resellers\": [],\n")) << r.out;
  EXPECT_TRUE(has(r.out, "\n      \"domain\": \"alice.example\",\n")) << r.out;
  EXPECT_EQ(server.calls(), set_of(Lines{CALL_MODE, CALL_USER_INFO, CALL_VORNIC, CALL_LIMITS}));
  EXPECT_FALSE(std::filesystem::exists(server.fixture().written(MARKER)));

  // Filters narrow the own record only.
  EXPECT_EQ(shown_users(server.run({"--json", "--username=b"}, AS_ALICE).out), Lines{});
  EXPECT_EQ(shown_users(server.run({"--json", "--order-by=io", "--max=9"}, AS_ALICE).out), Lines{"alice"});
}

TEST(TopCaller, ResellerMayAskOnlyAboutHimself) {
  const TopServer server;
  struct Case {
    std::string value;
    std::string written;  // the value as the refusal names it
  };
  const std::vector<Case> cases = {
      {"bob", "bob"}, {"alic", "alic"}, {"alice ", "alice "}, {"", ""},
      // Bytes that are not UTF-8 are named with replacement characters, so
      // the refusal stays a valid JSON document.
      {"\xff\xfe" "bob\xc3", "\xef\xbf\xbd\xef\xbf\xbd" "bob\xef\xbf\xbd"},
  };
  for (const auto& [value, written] : cases) {
    const std::time_t before = std::time(nullptr);
    const ProcessResult r = server.run({"--json", "--for-reseller=" + value}, AS_ALICE);
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(stamped(r.out, before, after), status_doc(reseller_refusal(written), true)) << value;
    EXPECT_TRUE(json::parse(r.out, {}).has_value()) << value;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code(), 1);
    EXPECT_EQ(server.calls(), Lines{});
    EXPECT_FALSE(std::filesystem::exists(server.fixture().written(MARKER)));
  }

  const ProcessResult own = server.run({"--json", "-r", "bob"}, AS_BOB);
  EXPECT_EQ(own.err, "");
  EXPECT_EQ(own.exit_code(), 0);
  EXPECT_EQ(shown_users(own.out), Lines{"alice"});  // his user; zed has no record, bob none either
  EXPECT_TRUE(has(own.out, "\n  \"resellers\": [],\n")) << own.out;
  EXPECT_EQ(server.calls(), set_of(Lines{CALL_MODE, CALL_USER_INFO, CALL_VORNIC, "kvostats-kappix-helper reseller-users bob",
                                   CALL_LIMITS}));
  EXPECT_TRUE(std::filesystem::exists(server.fixture().written(MARKER)));
}

TEST(TopCaller, NamelessCallerIsUnknownAndSeesNothing) {
  ASSERT_EQ(::getpwuid(NAMELESS), nullptr) << "the host has an account with uid " << NAMELESS;
  const TopServer server;
  // A saved user that happens to be called "unknown" stays hidden from it.
  std::string saved = SAVED_TOP;
  saved.replace(saved.find("\"username\": \"alice\""), 19, "\"username\": \"unknown\"");
  server.fixture().write(SAVED, saved);

  for (const std::string value : {"unknown", "bob"}) {
    const std::time_t before = std::time(nullptr);
    const ProcessResult r = server.run({"--json", "--for-reseller", value}, AS_NAMELESS);
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(stamped(r.out, before, after), status_doc(reseller_refusal(value), true)) << value;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code(), 1);
    EXPECT_EQ(server.calls(), Lines{});
  }

  const ProcessResult r = server.run({"--json"}, AS_NAMELESS);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code(), 0);
  EXPECT_TRUE(has(r.out, "\n  \"result\": \"success\",\n")) << r.out;
  EXPECT_TRUE(has(r.out, "\n  \"users\": []\n}\n")) << r.out;
  EXPECT_FALSE(std::filesystem::exists(server.fixture().written(MARKER)));

  // The same saved user is shown to the superuser.
  EXPECT_EQ(shown_users(server.run({"--json", "-u", "unknown"}).out), Lines{"unknown"});
}

// --- Daemon, marker, saved document ------------------------------------------------

TEST(TopDaemon, PidFileDecidesWhetherThereIsAReport) {
  const TopServer server;
  struct Case {
    std::optional<std::string> pid_file;
    std::string result;  // empty: the report
  };
  const std::vector<Case> cases = {
      {std::nullopt, "KVO Stats is stopped"},
      {"0\n", "KVO Stats is dead but subsys locked"},
      {"abc", "KVO Stats is dead but subsys locked"},
      {"\n", "KVO Stats is dead but subsys locked"},
      {"-3", "KVO Stats is dead but subsys locked"},
      {"2147483647", "KVO Stats is dead but subsys locked"},  // no such process
      {" 1\n", ""},
      {"1", ""},
  };
  for (const Case& c : cases) {
    const std::string label = c.pid_file.value_or("(missing)");
    if (c.pid_file) {
      server.fixture().write(PID_FILE, *c.pid_file);
    } else {
      server.remove(PID_FILE);  // /var/run stays a directory that shadows the host's /run
    }
    const std::time_t before = std::time(nullptr);
    const ProcessResult r = server.run({"--json", "--for-reseller=bob"});
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(r.err, "") << label;
    EXPECT_EQ(r.exit_code(), 0) << label;
    if (c.result.empty()) {
      EXPECT_EQ(shown_users(r.out), Lines{"alice"}) << label;
      EXPECT_TRUE(std::filesystem::exists(server.fixture().written(MARKER))) << label;
    } else {
      EXPECT_EQ(stamped(r.out, before, after), status_doc(c.result, false)) << label;
      EXPECT_EQ(server.calls(), Lines{}) << label;
      EXPECT_FALSE(std::filesystem::exists(server.fixture().written(MARKER))) << label;
    }
  }
}

TEST(TopMarker, SuperuserRunCreatesOrRefreshesTheMarker) {
  const TopServer server;
  for (const bool exists : {false, true}) {
    if (exists) {
      server.fixture().write(MARKER, "kept", 0644);
      const utimbuf old{1000000000, 1000000000};
      ASSERT_EQ(::utime(server.fixture().at(MARKER).c_str(), &old), 0);
    }
    const std::time_t before = std::time(nullptr);
    const ProcessResult r = server.run({"--json"});
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(r.exit_code(), 0);
    struct stat st{};
    ASSERT_EQ(::stat(server.fixture().written(MARKER).c_str(), &st), 0) << "exists=" << exists;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_GE(st.st_mtime, before);
    EXPECT_LE(st.st_mtime, after);
    EXPECT_GE(st.st_atime, before);
    EXPECT_LE(st.st_atime, after);
    EXPECT_EQ(testing::read_file(server.fixture().written(MARKER)), exists ? "kept" : "");
  }
}

TEST(TopMarker, WhatIsNotARegularFileIsLeftUntouched) {
  const TopServer server;
  const std::filesystem::path marker = server.fixture().at(MARKER);
  struct Case {
    std::string name;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      // Followed, the link would create /etc/nologin and lock every other user out.
      {"link to /etc/nologin", [&] { std::filesystem::create_symlink("/etc/nologin", marker); }},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(marker.c_str(), 0666), 0); }},
      {"directory", [&] { std::filesystem::create_directory(marker); }},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(marker);
    c.make();
    const ProcessResult r = server.run({"--json"});
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.exit_code(), 0) << c.name;
    EXPECT_EQ(shown_users(r.out), (Lines{"carol", "alice", "N/A", "ct"})) << c.name;
    // Nothing was written in the marker's place or through it.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(server.fixture().written(MARKER))))
        << c.name;
    EXPECT_FALSE(std::filesystem::exists(server.fixture().written("/etc/nologin"))) << c.name;
  }
  std::filesystem::remove_all(marker);
}

TEST(TopFixedFiles, FifoInPlaceOfAFileCountsAsUnreadable) {
  const TopServer server;
  struct Case {
    std::string_view path;
    std::string result;  // the status document's result; empty: the report
  };
  const std::vector<Case> cases = {
      {PID_FILE, "KVO Stats is stopped"},
      {SAVED, ""},
      {CACHE, ""},
      {CONFIG, ""},
      {"/etc/login.defs", ""},
  };
  for (const Case& c : cases) {
    const std::filesystem::path path = server.fixture().at(c.path);
    const std::filesystem::path kept = path.string() + ".kept";
    if (std::filesystem::exists(path)) std::filesystem::rename(path, kept);
    std::filesystem::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0) << c.path;
    const ProcessResult r = server.run({"--json"});
    EXPECT_EQ(r.err, "") << c.path;
    EXPECT_EQ(r.exit_code(), 0) << c.path;
    if (c.result.empty()) {
      EXPECT_TRUE(has(r.out, "\n  \"result\": \"success\",\n")) << c.path << "\n" << r.out;
    } else {
      EXPECT_TRUE(has(r.out, "\"result\": \"" + c.result + "\"")) << c.path << "\n" << r.out;
    }
    std::filesystem::remove(path);
    if (std::filesystem::exists(kept)) std::filesystem::rename(kept, path);
  }
}

TEST(TopSavedDocument, MalformedDocumentEndsTheRunWithItsCause) {
  const TopServer server;
  struct Case {
    std::string text;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {R"({"timestamp": 1, "timestamp": 2})", "duplicate field `timestamp` at line 1 column 32"},
      {R"({"users": [{"id": 1, "usage": {}}]})", "missing field `cpu` at line 1 column 33"},
      {"{\n  \"users\": [\n    {\"id\": 4294967296}\n  ]\n}\n",
       "invalid value: integer `4294967296`, expected u32 at line 3 column 22"},
  };
  for (const Case& c : cases) {
    server.fixture().write(SAVED, c.text);
    const ProcessResult r = server.run({"--json"});
    EXPECT_EQ(r.err, "Error: Failed to parse /var/kvo/novix_top.json\n\nCaused by:\n    " + c.cause + "\n") << c.text;
    EXPECT_EQ(r.out, "") << c.text;
    EXPECT_EQ(r.exit_code(), 1) << c.text;
    // The quellor is asked before the document is read; nothing after it is.
    EXPECT_EQ(server.calls(), set_of(Lines{CALL_BROL, CALL_MODE})) << c.text;
  }
}

TEST(TopSavedDocument, MissingDocumentGivesAnEmptyReportOfNow) {
  const TopServer server;
  server.remove(SAVED);
  const std::time_t before = std::time(nullptr);
  const ProcessResult r = server.run({"--json"});
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code(), 0);
  static const std::regex STAMP(R"(\n  "timestamp": (\d+)\.0,\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, STAMP)) << r.out;
  EXPECT_GE(std::stoll(m[1]), before);
  EXPECT_LE(std::stoll(m[1]), after);
  EXPECT_EQ(std::regex_replace(r.out, STAMP, "\n  \"timestamp\": T,\n"), R"({
  "mySqlQuellor": "enabled",
  "mySqlQuellorMode": "all",
  "resellers": [],
  "result": "success",
  "timestamp": T,
  "users": []
}
)");
  // No users: no account lookup and no limits query.
  EXPECT_EQ(server.calls(), set_of(Lines{CALL_BROL, CALL_MODE, CALL_ADMINS, CALL_VORNIC}));
}

// --- Helpers that fail ------------------------------------------------------------

TEST(TopDegradation, EveryHelperFailureStillGivesTheReport) {
  const TopServer server;
  const std::string all_users = "\"username\": \"alice\"";
  struct Case {
    std::string name;
    std::string snippet;  // what every helper and tool does; empty: all missing
    std::string quellor;  // expected "mySqlQuellor" and "mySqlQuellorMode" lines
  };
  const std::vector<Case> cases = {
      {"missing", "", "\"mySqlQuellor\": \"disabled\",\n  \"mySqlQuellorMode\": \"none\","},
      {"exit 1", answer("[]\n", 1, "  it broke\n"),
       "\"mySqlQuellor\": \"error\",\n  \"mySqlQuellorMode\": \"none\","},
      {"garbage", answer("garbage {\n"), "\"mySqlQuellor\": \"enabled\",\n  \"mySqlQuellorMode\": \"garbage {\","},
      {"invalid UTF-8", answer("\xff\xfe[]\n"),
       "\"mySqlQuellor\": \"enabled\",\n  \"mySqlQuellorMode\": \"\xef\xbf\xbd\xef\xbf\xbd[]\","},
      {"killed", "kill -9 $$", "\"mySqlQuellor\": \"error\",\n  \"mySqlQuellorMode\": \"none\","},
  };
  for (const Case& c : cases) {
    for (const std::string_view path : {KAPPIX, QUELLOR, BROL, VORNIC}) {
      if (c.snippet.empty()) {
        server.remove(path);
      } else {
        server.tool_always(path, c.snippet);
      }
    }
    const ProcessResult r = server.run({"--json"});
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.exit_code(), 0) << c.name;
    EXPECT_TRUE(has(r.out, "\n  " + c.quellor + "\n")) << c.name << "\n" << r.out;
    // Without the panel and the administrators list every user in range shows, unfilled.
    EXPECT_EQ(shown_users(r.out), (Lines{"adm", "carol", "alice", "N/A", "ct"})) << c.name;
    EXPECT_FALSE(has(r.out, "alice.example")) << c.name;
  }
}

TEST(TopDegradation, ControlToolErrorsBecomeTheWarning) {
  const TopServer server;
  struct Case {
    std::string brol;
    std::string head;
  };
  const std::vector<Case> cases = {
      {answer("error: can't connect to socket\n", 1), R"({
  "context": {
    "command": "service db_quellor restart",
    "util": "MySQL quellor"
  },
  "mySqlQuellor": "error",
)"},
      {answer("", 0, "\n  stale lock\n"), R"({
  "context": {
    "output": "stale lock"
  },
  "mySqlQuellor": "error",
)"},
  };
  const std::string can_not_connect =
      "\n  \"warning\": \"%(util)s is disabled in the system. Please, run \\\"%(command)s\\\" to start the service\"\n}\n";
  for (const Case& c : cases) {
    server.tool(BROL, {{"list", c.brol}});
    const ProcessResult r = server.run({"--json"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.out.substr(0, c.head.size()), c.head);
    const std::string warning =
        has(c.head, "util") ? can_not_connect : "\n  \"warning\": \"brol error: %(output)s\"\n}\n";
    EXPECT_TRUE(r.out.ends_with(warning)) << r.out;
    // The saved figures stay; neither the monitor nor the limits are asked.
    EXPECT_EQ(server.calls(), set_of(Lines{CALL_BROL, CALL_MODE, CALL_USER_INFO, CALL_ADMINS}));
  }
}

TEST(TopDegradation, SlowHelperWithinItsLimitIsWaitedFor) {
  const TopServer server;
  Answers slow = kappix_answers();
  slow[0].second = "sleep 1; " + slow[0].second;
  server.tool(KAPPIX, slow);
  const ProcessResult r = server.run({"--json"});
  EXPECT_EQ(r.out, REPORT_MODE_ALL);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code(), 0);
}

// --- Helpers that hang or leave processes behind ---------------------------------

// `answers` with `snippet` for the first argument `question`.
Answers answering(Answers answers, std::string_view question, const std::string& snippet) {
  for (auto& [first, what] : answers) {
    if (first == question) what = snippet;
  }
  return answers;
}

// One question that a helper or tool hangs on: it leaves a process in its
// group holding its output (whose id it writes to a file) and then runs `tail`.
struct Hang {
  std::string name;
  std::string_view path;
  Answers (*answers)();
  std::string question;
  std::string tail;
};

void PrintTo(const Hang& hang, std::ostream* os) { *os << hang.name; }

class TopHungHelper : public ::testing::TestWithParam<Hang> {};

// Every outside program gets its time limit (30 s here); one that overruns is
// killed with everything it started, and the run reports what it reports when
// that program is killed.
TEST_P(TopHungHelper, RunEndsWithinTheLimitAsIfTheHelperWereKilled) {
  const Hang& hang = GetParam();
  const TopServer server;
  const std::string left = (server.fixture().scratch() / "left").string();
  server.tool(hang.path, answering(hang.answers(), hang.question, "kill -9 $$"));
  const ProcessResult killed = server.run({"--json"});
  const Lines killed_calls = server.calls();

  server.tool(hang.path,
              answering(hang.answers(), hang.question, "(exec sleep 600) & echo $! >'" + left + "'; " + hang.tail));
  const auto begin = std::chrono::steady_clock::now();
  const ProcessResult r = server.run({"--json"});
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30 + 5));
  EXPECT_EQ(r.out, killed.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code(), 0);
  EXPECT_EQ(server.calls(), killed_calls);
  EXPECT_TRUE(testing::ends_within(testing::pid_written_to(left), std::chrono::seconds(1)));
}

INSTANTIATE_TEST_SUITE_P(
    Helpers, TopHungHelper,
    ::testing::Values(Hang{"brol", BROL, brol_answers, "list", "exec sleep 600"},
                      Hang{"mode", QUELLOR, +[] { return quellor_answers(); }, "quellor-mode", "exec sleep 600"},
                      Hang{"vornic", VORNIC, vornic_answers, "-c", "exec sleep 600"},
                      // Answers and exits; only what it left behind holds the output.
                      Hang{"panel_leftover", KAPPIX, kappix_answers, "user-info-sys", answer(USER_INFO)}),
    [](const ::testing::TestParamInfo<Hang>& param) { return param.param.name; });

// A signal whose default action ends the run, sent while a helper runs: the
// run dies of it, and the helper and what it started go too. One the run was
// started with ignored changes nothing, and SIGTERM ends the run afterwards.
TEST(TopEarlyEnd, FatalSignalWhileAHelperRunsLeavesNoHelperBehind) {
  const TopServer server;
  const std::string started = (server.fixture().scratch() / "started").string();
  const std::string left = (server.fixture().scratch() / "left").string();
  server.tool(KAPPIX, answering(kappix_answers(), "user-info-sys",
                                "(exec sleep 600) & echo $! >'" + left + "'; echo $$ >'" + started +
                                    "'; exec sleep 600"));
  struct Case {
    std::string signal;     // as kill -s names it
    std::string env_start;  // how env(1) starts the run: every signal at its default, or one ignored
    int ending_signal;      // the signal sent, or SIGTERM sent after it when it is ignored
  };
  const std::vector<Case> cases = {
      {"TERM", "--default-signal", SIGTERM}, {"INT", "--default-signal", SIGINT},
      {"HUP", "--default-signal", SIGHUP},   {"QUIT", "--default-signal", SIGQUIT},
      {"USR1", "--default-signal", SIGUSR1}, {"USR2", "--default-signal", SIGUSR2},
      {"ALRM", "--default-signal", SIGALRM}, {"VTALRM", "--default-signal", SIGVTALRM},
      {"RTMIN", "--default-signal", SIGRTMIN},
      {"USR1", "--ignore-signal=USR1", SIGTERM},
  };
  for (const Case& c : cases) {
    const std::string label = c.signal + " " + c.env_start;
    std::filesystem::remove(started);
    std::filesystem::remove(left);
    // A shell without job control starts background commands with SIGINT and
    // SIGQUIT ignored; env sets each run's start as the case says. The shell's
    // own note of how its job ended goes to /dev/null, the run's errors to
    // the standard error.
    const ProcessResult r = server.run_shell(
        "ulimit -c 0\nexec 3>&2 2>/dev/null\n/usr/bin/env " + c.env_start + " \"$@\" 2>&3 3>&- & top=$!\nfor i in $(seq 400); do [ -s '" +
            started + "' ] && break; sleep 0.05; done\nkill -s " + c.signal +
            " $top\n" + (c.env_start != "--default-signal" ? "sleep 0.2\nkill -s TERM $top\n" : "") +
            "wait $top\necho \"status $?\"\n",
        {"--json"});
    EXPECT_EQ(r.out, "status " + std::to_string(128 + c.ending_signal) + "\n") << label;
    EXPECT_EQ(r.err, "") << label;
    EXPECT_TRUE(testing::ends_within(testing::pid_written_to(started), std::chrono::seconds(1))) << label;
    EXPECT_TRUE(testing::ends_within(testing::pid_written_to(left), std::chrono::seconds(1))) << label;
  }
}

// --- Output -------------------------------------------------------------------------

TEST(TopOutput, FullDeviceFailsTheRun) {
  const TopServer server;
  const ProcessResult report = server.run_shell("exec \"$@\" >/dev/full", {"--json"});
  EXPECT_EQ(report.err, NO_SPACE);
  EXPECT_EQ(report.exit_code(), 1);

  server.remove(PID_FILE);
  const ProcessResult stopped = server.run_shell("exec \"$@\" >/dev/full", {"--json"});
  EXPECT_EQ(stopped.err, NO_SPACE);
  EXPECT_EQ(stopped.exit_code(), 1);
}

TEST(TopOutput, ClosedPipeEndsTheRunQuietlyBySigpipe) {
  const TopServer server;
  // A report far larger than a pipe holds, so the run is still writing when head leaves.
  std::string saved = R"({"timestamp": 1, "users": [)";
  for (int i = 0; i < 3000; ++i) {
    if (i > 0) saved += ",";
    saved += R"({"id": )" + std::to_string(42000 + i) + R"(, "username": "u)" + std::to_string(i) +
             R"(", "usage": {"cpu": {"all": 1}, "io": {"all": 1}, "iops": 1, "ep": 1, "mem": 1, "pno": 1},
             "limit": {"cpu": {"all": 1}, "io": {"all": 1}, "iops": 1, "ep": 1, "mem": 1, "pno": 1}})";
  }
  server.fixture().write(SAVED, saved + "]}");
  const ProcessResult r =
      server.run_shell("\"$@\" | /usr/bin/head -n 1; echo \"status ${PIPESTATUS[0]}\"", {"--json", "--max=5000"});
  EXPECT_EQ(r.out, "{\nstatus " + std::to_string(128 + SIGPIPE) + "\n");
  EXPECT_EQ(r.err, "");
}

// --- Configuration ------------------------------------------------------------------

TEST(TopConfig, UidSettingsDecideWhichIdsAreShown) {
  const TopServer server;
  struct Case {
    std::optional<std::string> config;
    Lines users;
  };
  const Lines in_range = {"carol", "alice", "N/A", "ct"};
  const std::vector<Case> cases = {
      {std::nullopt, in_range},
      {"", in_range},
      {"# defaults\n[main]\nuse_big_uids=N\nhide_kvo_more_than_maxuid=Y\ninterval=5\ntimeout=5\n", in_range},
      {"use_big_uids=yes\n", {"carol", "alice", "N/A"}},  // ct's id is now an account id above UID_MAX
      {"use_big_uids=on\n", in_range},                    // "on" is not a yes-value here
      {"hide_kvo_more_than_maxuid=off\n", {"sys", "big", "carol", "alice", "N/A", "ct"}},
      {"hide_kvo_more_than_maxuid = 0\nuse_big_uids=TRUE\n", {"sys", "big", "carol", "alice", "N/A", "ct"}},
      // One bad value anywhere and the whole file counts as defaults.
      {"hide_kvo_more_than_maxuid=off\ntimeout=abc\n", in_range},
      {"use_big_uids=1\ninterval=0\n", in_range},
  };
  std::string reference;
  for (const Case& c : cases) {
    const std::string label = c.config.value_or("(missing)");
    if (c.config) {
      server.fixture().write(CONFIG, *c.config);
    } else {
      server.remove(CONFIG);
    }
    const ProcessResult r = server.run({"--json"});
    EXPECT_EQ(r.exit_code(), 0) << label;
    EXPECT_EQ(shown_users(r.out), c.users) << label;
    if (!c.config) reference = r.out;
    if (c.users == in_range) {
      EXPECT_EQ(r.out, reference) << label;
    }
  }
}

// --- Table and OpenMetrics forms ----------------------------------------------------

const std::map<std::string, std::string> IN_UTC = {{"TZ", "UTC"}};

// The report with the data's age, which depends on when the run happens, as "N".
std::string age_as_n(const std::string& text) {
  static const std::regex TABLE_AGE(R"(, -?\d+ (s|min|h|d) old\n)");
  static const std::regex METRIC_AGE(R"(\nkvostats_data_age_seconds [-+0-9.e]+\n)");
  return std::regex_replace(std::regex_replace(text, TABLE_AGE, ", N s old\n"), METRIC_AGE,
                            "\nkvostats_data_age_seconds N\n");
}

// promtool, Prometheus' own checker, on an exposition: no problem, no output.
void expect_promtool_accepts(const std::string& text, const std::string& label) {
  const ProcessResult check = testing::run_process({"/usr/bin/promtool", "check", "metrics"}, {}, text);
  EXPECT_EQ(check.exit_code(), 0) << label << "\n" << check.out << check.err << text;
  EXPECT_EQ(check.out + check.err, "") << label;
}

const std::string STALE_LINE =
    "data of 2023-11-14 22:13:20, N s old\n"
    "warning: the data is older than 300 s; the statistics daemon may have stopped updating it\n";

// Every shown user of a superuser's run in mode "all", as OpenMetrics.
const std::string EXPOSITION_MODE_ALL = R"(# TYPE kvostats_daemon_up gauge
# HELP kvostats_daemon_up Whether the statistics daemon runs (1) or not (0)
kvostats_daemon_up 1
# TYPE kvostats_data_timestamp_seconds gauge
# UNIT kvostats_data_timestamp_seconds seconds
# HELP kvostats_data_timestamp_seconds Time of the data the statistics daemon saved, seconds since the Unix epoch
kvostats_data_timestamp_seconds 1700000000.5
# TYPE kvostats_data_age_seconds gauge
# UNIT kvostats_data_age_seconds seconds
# HELP kvostats_data_age_seconds Age of the data at the time of the report
kvostats_data_age_seconds N
# TYPE kvostats_quellor_state gauge
# HELP kvostats_quellor_state Whether the MySQL quellor is in this state (1) or not (0), with its mode
kvostats_quellor_state{state="enabled",mode="all"} 1
kvostats_quellor_state{state="disabled",mode="all"} 0
kvostats_quellor_state{state="error",mode="all"} 0
# TYPE kvostats_user_cpu gauge
# HELP kvostats_user_cpu CPU usage of the user, in the unit of the statistics daemon's saved document
kvostats_user_cpu{user="carol",uid="41003"} 30.0
kvostats_user_cpu{user="alice",uid="41001",reseller="bob"} 20.0
kvostats_user_cpu{user="N/A",uid="41099"} 10.0
kvostats_user_cpu{user="ct",uid="1000000001"} 5.0
# TYPE kvostats_user_cpu_limit gauge
# HELP kvostats_user_cpu_limit CPU usage limit of the user, in the unit of the statistics daemon's saved document
kvostats_user_cpu_limit{user="carol",uid="41003"} 100.0
kvostats_user_cpu_limit{user="alice",uid="41001",reseller="bob"} 100.0
kvostats_user_cpu_limit{user="N/A",uid="41099"} 100.0
kvostats_user_cpu_limit{user="ct",uid="1000000001"} 100.0
# TYPE kvostats_user_memory gauge
# HELP kvostats_user_memory Physical memory of the user, in the unit of the statistics daemon's saved document
kvostats_user_memory{user="carol",uid="41003"} 100.0
kvostats_user_memory{user="alice",uid="41001",reseller="bob"} 300.0
kvostats_user_memory{user="N/A",uid="41099"} 400.0
kvostats_user_memory{user="ct",uid="1000000001"} 200.0
# TYPE kvostats_user_memory_limit gauge
# HELP kvostats_user_memory_limit Physical memory limit of the user, in the unit of the statistics daemon's saved document
kvostats_user_memory_limit{user="carol",uid="41003"} 1048576.0
kvostats_user_memory_limit{user="alice",uid="41001",reseller="bob"} 1048576.0
kvostats_user_memory_limit{user="N/A",uid="41099"} 1048576.0
kvostats_user_memory_limit{user="ct",uid="1000000001"} 1048576.0
# TYPE kvostats_user_io gauge
# HELP kvostats_user_io I/O throughput of the user, in the unit of the statistics daemon's saved document
kvostats_user_io{user="carol",uid="41003"} 4096.0
kvostats_user_io{user="alice",uid="41001",reseller="bob"} 100.0
kvostats_user_io{user="N/A",uid="41099"} 50.0
kvostats_user_io{user="ct",uid="1000000001"} 200.0
# TYPE kvostats_user_io_limit gauge
# HELP kvostats_user_io_limit I/O throughput limit of the user, in the unit of the statistics daemon's saved document
kvostats_user_io_limit{user="carol",uid="41003"} 1024.0
kvostats_user_io_limit{user="alice",uid="41001",reseller="bob"} 1024.0
kvostats_user_io_limit{user="N/A",uid="41099"} 1024.0
kvostats_user_io_limit{user="ct",uid="1000000001"} 1024.0
# TYPE kvostats_user_iops gauge
# HELP kvostats_user_iops I/O operations of the user, in the unit of the statistics daemon's saved document
kvostats_user_iops{user="carol",uid="41003"} 2.0
kvostats_user_iops{user="alice",uid="41001",reseller="bob"} 1.0
kvostats_user_iops{user="N/A",uid="41099"} 4.0
kvostats_user_iops{user="ct",uid="1000000001"} 3.0
# TYPE kvostats_user_iops_limit gauge
# HELP kvostats_user_iops_limit I/O operations limit of the user, in the unit of the statistics daemon's saved document
kvostats_user_iops_limit{user="carol",uid="41003"} 10.0
kvostats_user_iops_limit{user="alice",uid="41001",reseller="bob"} 10.0
kvostats_user_iops_limit{user="N/A",uid="41099"} 10.0
kvostats_user_iops_limit{user="ct",uid="1000000001"} 10.0
# TYPE kvostats_user_entry_processes gauge
# HELP kvostats_user_entry_processes Entry processes of the user, in the unit of the statistics daemon's saved document
kvostats_user_entry_processes{user="carol",uid="41003"} 1.0
kvostats_user_entry_processes{user="alice",uid="41001",reseller="bob"} 4.0
kvostats_user_entry_processes{user="N/A",uid="41099"} 2.0
kvostats_user_entry_processes{user="ct",uid="1000000001"} 3.0
# TYPE kvostats_user_entry_processes_limit gauge
# HELP kvostats_user_entry_processes_limit Entry processes limit of the user, in the unit of the statistics daemon's saved document
kvostats_user_entry_processes_limit{user="carol",uid="41003"} 20.0
kvostats_user_entry_processes_limit{user="alice",uid="41001",reseller="bob"} 20.0
kvostats_user_entry_processes_limit{user="N/A",uid="41099"} 20.0
kvostats_user_entry_processes_limit{user="ct",uid="1000000001"} 20.0
# TYPE kvostats_user_processes gauge
# HELP kvostats_user_processes Processes of the user, in the unit of the statistics daemon's saved document
kvostats_user_processes{user="carol",uid="41003"} 4.0
kvostats_user_processes{user="alice",uid="41001",reseller="bob"} 2.0
kvostats_user_processes{user="N/A",uid="41099"} 1.0
kvostats_user_processes{user="ct",uid="1000000001"} 3.0
# TYPE kvostats_user_processes_limit gauge
# HELP kvostats_user_processes_limit Processes limit of the user, in the unit of the statistics daemon's saved document
kvostats_user_processes_limit{user="carol",uid="41003"} 50.0
kvostats_user_processes_limit{user="alice",uid="41001",reseller="bob"} 50.0
kvostats_user_processes_limit{user="N/A",uid="41099"} 50.0
kvostats_user_processes_limit{user="ct",uid="1000000001"} 50.0
# TYPE kvostats_user_mysql_cpu gauge
# HELP kvostats_user_mysql_cpu MySQL CPU usage of the user, in the unit of the statistics daemon's saved document
kvostats_user_mysql_cpu{user="carol",uid="41003"} 3.0
kvostats_user_mysql_cpu{user="alice",uid="41001",reseller="bob"} 20.0
kvostats_user_mysql_cpu{user="N/A",uid="41099"} 0.0
kvostats_user_mysql_cpu{user="ct",uid="1000000001"} 0.0
# TYPE kvostats_user_mysql_io gauge
# HELP kvostats_user_mysql_io MySQL I/O of the user, in the unit of the statistics daemon's saved document
kvostats_user_mysql_io{user="carol",uid="41003"} 1024.0
kvostats_user_mysql_io{user="alice",uid="41001",reseller="bob"} 50.0
kvostats_user_mysql_io{user="N/A",uid="41099"} 0.0
kvostats_user_mysql_io{user="ct",uid="1000000001"} 0.0
# TYPE kvostats_user_restricted gauge
# HELP kvostats_user_restricted Whether the MySQL quellor restricts the user (1) or not (0)
kvostats_user_restricted{user="carol",uid="41003"} 1
kvostats_user_restricted{user="alice",uid="41001",reseller="bob"} 0
kvostats_user_restricted{user="N/A",uid="41099"} 0
kvostats_user_restricted{user="ct",uid="1000000001"} 0
# TYPE kvostats_user_limit_ratio gauge
# HELP kvostats_user_limit_ratio Usage over limit of each figure of the user that has a limit, unitless
kvostats_user_limit_ratio{user="carol",uid="41003",resource="cpu"} 0.3
kvostats_user_limit_ratio{user="carol",uid="41003",resource="pmem"} 0.000095367431640625
kvostats_user_limit_ratio{user="carol",uid="41003",resource="io"} 4.0
kvostats_user_limit_ratio{user="carol",uid="41003",resource="iops"} 0.2
kvostats_user_limit_ratio{user="carol",uid="41003",resource="ep"} 0.05
kvostats_user_limit_ratio{user="carol",uid="41003",resource="nproc"} 0.08
kvostats_user_limit_ratio{user="alice",uid="41001",reseller="bob",resource="cpu"} 0.2
kvostats_user_limit_ratio{user="alice",uid="41001",reseller="bob",resource="pmem"} 0.000286102294921875
kvostats_user_limit_ratio{user="alice",uid="41001",reseller="bob",resource="io"} 0.09765625
kvostats_user_limit_ratio{user="alice",uid="41001",reseller="bob",resource="iops"} 0.1
kvostats_user_limit_ratio{user="alice",uid="41001",reseller="bob",resource="ep"} 0.2
kvostats_user_limit_ratio{user="alice",uid="41001",reseller="bob",resource="nproc"} 0.04
kvostats_user_limit_ratio{user="N/A",uid="41099",resource="cpu"} 0.1
kvostats_user_limit_ratio{user="N/A",uid="41099",resource="pmem"} 0.0003814697265625
kvostats_user_limit_ratio{user="N/A",uid="41099",resource="io"} 0.048828125
kvostats_user_limit_ratio{user="N/A",uid="41099",resource="iops"} 0.4
kvostats_user_limit_ratio{user="N/A",uid="41099",resource="ep"} 0.1
kvostats_user_limit_ratio{user="N/A",uid="41099",resource="nproc"} 0.02
kvostats_user_limit_ratio{user="ct",uid="1000000001",resource="cpu"} 0.05
kvostats_user_limit_ratio{user="ct",uid="1000000001",resource="pmem"} 0.00019073486328125
kvostats_user_limit_ratio{user="ct",uid="1000000001",resource="io"} 0.1953125
kvostats_user_limit_ratio{user="ct",uid="1000000001",resource="iops"} 0.3
kvostats_user_limit_ratio{user="ct",uid="1000000001",resource="ep"} 0.15
kvostats_user_limit_ratio{user="ct",uid="1000000001",resource="nproc"} 0.06
# EOF
)";

// A text without its lines that contain `part`.
std::string without_lines(const std::string& text, std::string_view part) {
  std::string out;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start) + 1;
    const std::string line = text.substr(start, end - start);
    if (!has(line, part)) out += line;
    start = end;
  }
  return out;
}

// The superuser's resellers, as the JSON document names them.
const std::string RESELLER_SECTION = R"(
reseller          id  details
bob       1000041002  {"users":2}
carol          41003
N/A            41050
bob               -5
-                  -  loose
)";

TEST(TopTable, GoldenTablesNotOnATerminal) {
  const TopServer server;
  struct Case {
    std::string name;
    std::vector<std::string> args;
    RunAs as;
    std::string table;
  };
  const std::vector<Case> cases = {
      {"plain, MySQL shown", {"--format", "table"}, AS_ROOT, STALE_LINE + R"(user          uid  reseller    cpu*       pmem            io    ep
carol       41003  N/A       30/100  100/1.00M  4.10k/1.02k!  1/20
alice       41001  bob       20/100  300/1.00M     100/1.02k  4/20
N/A         41099  N/A       10/100  400/1.00M      50/1.02k  2/20
ct     1000000001  N/A        5/100  200/1.00M     200/1.02k  3/20
)" + RESELLER_SECTION},
      {"wide", {"--format", "table", "--wide"}, AS_ROOT, STALE_LINE + R"(user          uid  reseller    cpu*         pmem          io  iops    ep  nproc  mysql_cpu  mysql_io
carol       41003  N/A       30/100  100/1048576  4096/1024!  2/10  1/20   4/50          3      1024
alice       41001  bob       20/100  300/1048576    100/1024  1/10  4/20   2/50         20        50
N/A         41099  N/A       10/100  400/1048576     50/1024  4/10  2/20   1/50          0         0
ct     1000000001  N/A        5/100  200/1048576    200/1024  3/10  3/20   3/50          0         0
)" + RESELLER_SECTION},
      {"MySQL hidden, sorted by io", {"--format", "table", "--wide", "--hide-mysql", "-o", "io"}, AS_ROOT,
       STALE_LINE + R"(user          uid  reseller     cpu         pmem         io*  iops    ep  nproc
carol       41003  N/A       30/100  100/1048576  4096/1024!  2/10  1/20   4/50
ct     1000000001  N/A        5/100  200/1048576    200/1024  3/10  3/20   3/50
alice       41001  bob       20/100  300/1048576    100/1024  1/10  4/20   2/50
N/A         41099  N/A       10/100  400/1048576     50/1024  4/10  2/20   1/50
)" + RESELLER_SECTION},
      {"domains", {"--format", "table", "--domains", "--max", "all"}, AS_ROOT, STALE_LINE + R"(user                     uid  reseller     cpu*       pmem            io    ep
carol                  41003  N/A        30/100  100/1.00M  4.10k/1.02k!  1/20
  shop.carol.ex…           7            1.50/10       5/50          2/20  4/40
  (no name)                8                  0          0             0     0
alice                  41001  bob        20/100  300/1.00M     100/1.02k  4/20
N/A                    41099  N/A        10/100  400/1.00M      50/1.02k  2/20
ct                1000000001  N/A         5/100  200/1.00M     200/1.02k  3/20
)" + RESELLER_SECTION},
      {"a reseller", {"--format", "table", "--for-reseller", "bob", "--wide"}, AS_BOB, STALE_LINE + R"(user     uid  reseller    cpu*         pmem        io  iops    ep  nproc  mysql_cpu  mysql_io
alice  41001  bob       20/100  300/1048576  100/1024  1/10  4/20   2/50         20        50
)"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = server.run_with(c.args, IN_UTC, c.as);
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.exit_code(), 0) << c.name;
    EXPECT_EQ(age_as_n(r.out), c.table) << c.name;
  }
}

// The saved document of SAVED_TOP written `age` seconds before now.
std::string saved_top_of_age(int age) {
  std::string saved = SAVED_TOP;
  const std::string old_stamp = "1700000000.5";
  saved.replace(saved.find(old_stamp), old_stamp.size(), std::to_string(std::time(nullptr) - age) + ".0");
  return saved;
}

TEST(TopTable, FreshDataHasNoWarning) {
  const TopServer server;
  server.fixture().write(SAVED, saved_top_of_age(14));
  const ProcessResult r = server.run_with({"--format", "table"}, IN_UTC);
  EXPECT_EQ(r.exit_code(), 0);
  static const std::regex FIRST_LINE(R"(^data of \d{4}-\d\d-\d\d \d\d:\d\d:\d\d, (\d+) (s|min) old\nuser )");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, FIRST_LINE)) << r.out;
  const int seconds = std::stoi(m[1]) * (m[2] == "min" ? 60 : 1);
  EXPECT_GE(seconds, 14);
  EXPECT_LT(seconds, 120);
}

// Columns of a line of plain text: every character but the bytes that
// continue a UTF-8 sequence (the benchmark's data is ASCII, the cut mark "…").
std::size_t plain_columns(std::string_view line) {
  return static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }));
}

// The benchmark's server of 5,000 users (its generator, figures and limits as
// the daemon writes them): every line of the table fits 80 columns, sorted by
// any of its main figures, and the numbers are written short.
TEST(TopTable, TheBenchmarksUsersFit80Columns) {
  const Fixture fixture;
  const ProcessResult made =
      testing::run_process({MAKE_SAMPLE_TOP, fixture.at("/").string(), "5000"});
  ASSERT_EQ(made.exit_code(), 0) << made.err;
  for (const char* order : {"cpu", "pmem", "io", "ep"}) {
    const ProcessResult r =
        fixture.run({PROGRAM, "--format", "table", "--max", "all", "-o", order}, {}, IN_UTC);
    ASSERT_EQ(r.exit_code(), 0) << order << r.err;
    std::size_t lines = 0;
    for (std::size_t start = 0; start < r.out.size(); ++lines) {
      const std::size_t end = r.out.find('\n', start);
      const std::string_view line = std::string_view(r.out).substr(start, end - start);
      // The warning of stale data is a sentence, not a row of the table.
      if (!line.starts_with("warning: ")) {
        EXPECT_LE(plain_columns(line), 80u) << order << ": " << line;
      }
      start = end + 1;
    }
    EXPECT_GT(lines, 5000u) << order;
    EXPECT_TRUE(has(r.out, "M/")) << order;
    EXPECT_FALSE(has(r.out, "0000/")) << order;
  }
}

// A mistyped --order-by word: a table refuses it and lists the words before
// any work; JSON, which panels read, still ranks by CPU as it always did.
TEST(TopTable, AnUnknownOrderWordIsAUsageErrorOnlyInATable) {
  const TopServer server;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--format", "table", "-o", "mem"}, {"--order-by=memory", "--format=table"}}) {
    const ProcessResult r = server.run(args);
    EXPECT_EQ(r.exit_code(), 2) << args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("novix-top: --order-by takes cpu, mysql_cpu, io, mysql_io, iops, ep, nproc or "
                                  "pmem in a table, not '"))
        << r.err;
    EXPECT_EQ(server.calls(), Lines{}) << args[1];
  }
  const ProcessResult unknown = server.run({"--json", "-o", "mem"});
  const ProcessResult cpu = server.run({"--json", "-o", "cpu"});
  EXPECT_EQ(unknown.exit_code(), 0);
  EXPECT_EQ(shown_users(unknown.out), shown_users(cpu.out));
  EXPECT_FALSE(shown_users(cpu.out).empty());
}

// On a terminal (a pseudo-terminal from `script`) the figures near their
// limit are red, the warning coloured and a legend says what colours mean;
// NO_COLOR and TERM=dumb turn every escape off and the "!" marks back on.
TEST(TopTable, EscapesOnlyOnATerminalWithoutNoColor) {
  const TopServer server;
  struct Case {
    std::string name;
    std::string env;
    bool escapes;
  };
  const std::vector<Case> cases = {
      {"terminal", "TERM=xterm", true},
      {"NO_COLOR", "TERM=xterm NO_COLOR=1", false},
      {"empty NO_COLOR", "TERM=xterm NO_COLOR=", true},
      {"dumb terminal", "TERM=dumb", false},
  };
  for (const Case& c : cases) {
    const ProcessResult r = server.fixture().run_shell(
        "exec /usr/bin/script -qec \"env " + c.env + " TZ=UTC $(printf '%q ' \"$@\")\" /dev/null", command({"--format", "table"}));
    EXPECT_EQ(r.exit_code(), 0) << c.name << r.err;
    EXPECT_EQ(has(r.out, "\x1b[1;31m4.10k/1.02k\x1b[0m"), c.escapes) << c.name << "\n" << r.out;
    EXPECT_EQ(has(r.out, "\x1b[33mwarning: the data is older"), c.escapes) << c.name;
    EXPECT_EQ(has(r.out, "legend: "), c.escapes) << c.name;
    EXPECT_EQ(has(r.out, "4.10k/1.02k!"), !c.escapes) << c.name;
    EXPECT_EQ(has(r.out, "\x1b"), c.escapes) << c.name;
  }
}

// --- The live table -------------------------------------------------------------

// Today's date in UTC, as the table's first line writes it.
std::string utc_date_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// A live table at a real terminal (tmux), inside the fixture. Its shell
// replaces the saved document as the daemon does (a new file renamed into
// place) once the test creates the file "go" in the scratch folder, and says
// how the program ended.
class LiveTop {
 public:
  explicit LiveTop(const TopServer& server, const std::vector<std::string>& args = {})
      : go_(server.fixture().scratch() / "go"),
        session_(server.fixture().wrap(concat({"/bin/bash", "-c", REPLACER, "bash", go_.string(),
                                               (server.fixture().scratch() / "next.json").string(), PROGRAM, "--live"},
                                              args)),
                 80, 24, {{"TZ", "UTC"}, {"TERM", "xterm"}}) {
    testing::write_file((server.fixture().scratch() / "next.json").string(), saved_top_of_age(3));
  }

  const testing::TmuxSession& session() const { return session_; }
  void replace_saved_document() const { testing::write_file(go_.string(), ""); }

 private:
  static constexpr const char* REPLACER =
      "go=$1 next=$2; shift 2\n"
      "( for _ in $(seq 600); do if [ -e \"$go\" ]; then cp \"$next\" /var/kvo/.next.json &&"
      " mv /var/kvo/.next.json /var/kvo/novix_top.json; exit; fi; sleep 0.05; done ) &\n"
      // The shell outlives the program (a signal of the terminal only runs
      // this trap), so that the test reads the terminal the program left.
      "trap : INT QUIT\n"
      "\"$@\"\n"
      "echo \"ended with status $?\"\n"
      "exec sleep 60\n";

  std::filesystem::path go_;
  testing::TmuxSession session_;
};

TEST(TopLive, RedrawsOnNewDataKeysAndResizeAndGivesTheTerminalBack) {
  const TopServer server;
  const LiveTop live(server);
  const testing::TmuxSession& tmux = live.session();
  ASSERT_TRUE(tmux.wait_for("warning: the data is older")) << tmux.screen();
  EXPECT_TRUE(tmux.wait_for("cpu*")) << tmux.screen();
  EXPECT_EQ(tmux.pane("#{alternate_on}"), "1");
  // Colours as in a one-shot table at a terminal.
  EXPECT_TRUE(has(tmux.screen(true), "legend: ")) << tmux.screen(true);

  // The daemon replaces its document: the frame shows the new data, fresh.
  live.replace_saved_document();
  ASSERT_TRUE(tmux.wait_for("data of " + utc_date_now())) << tmux.screen();
  EXPECT_FALSE(has(tmux.screen(), "warning: the data is older")) << tmux.screen();

  // A key sorts by another figure.
  tmux.type("m");
  ASSERT_TRUE(tmux.wait_for("pmem*")) << tmux.screen();
  EXPECT_FALSE(has(tmux.screen(), "cpu*")) << tmux.screen();

  // A smaller terminal gets a frame of its size from the top, keys line first.
  tmux.resize(60, 6);
  for (int i = 0; i < 100 && !tmux.screen().starts_with("novix-top --live"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string small = tmux.screen();
  EXPECT_TRUE(small.starts_with("novix-top --live")) << small;
  EXPECT_TRUE(has(small, "pmem*")) << small;

  // q ends the run and gives the terminal back as it was.
  tmux.type("q");
  ASSERT_TRUE(tmux.wait_for("ended with status 0")) << tmux.screen();
  EXPECT_EQ(tmux.pane("#{alternate_on}"), "0");
  EXPECT_EQ(tmux.pane("#{cursor_flag}"), "1");
  EXPECT_FALSE(has(tmux.screen(), "pmem*")) << tmux.screen();
}

TEST(TopLive, ASignalGivesTheTerminalBack) {
  const TopServer server;
  for (const auto& [key, status] : {std::pair{"C-c", 128 + SIGINT}, std::pair{"C-\\", 128 + SIGQUIT}}) {
    const LiveTop live(server);
    const testing::TmuxSession& tmux = live.session();
    ASSERT_TRUE(tmux.wait_for("cpu*")) << tmux.screen();
    tmux.press({key});
    EXPECT_TRUE(tmux.wait_for("ended with status " + std::to_string(status))) << key << tmux.screen();
    EXPECT_EQ(tmux.pane("#{alternate_on}"), "0") << key;
    EXPECT_EQ(tmux.pane("#{cursor_flag}"), "1") << key;
  }
}

TEST(TopLive, NeedsATerminal) {
  const TopServer server;
  const ProcessResult r = server.run({"--live"});
  EXPECT_EQ(r.exit_code(), 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "novix-top: live mode needs a terminal on standard input and output\n"
            "Try 'novix-top --help' for more information.\n");
}

TEST(TopOpenMetrics, GoldenExpositionsPassPromtool) {
  const TopServer server;
  struct Case {
    std::string name;
    std::vector<std::string> args;
    RunAs as;
    std::string exposition;
  };
  const std::vector<Case> cases = {
      {"every user, MySQL shown", {"--format", "openmetrics", "--max", "all"}, AS_ROOT, EXPOSITION_MODE_ALL},
      // No MySQL series and no restriction; the quellor's state stays.
      {"MySQL hidden", {"--format=openmetrics", "--hide-mysql"}, AS_ROOT,
       std::regex_replace(without_lines(EXPOSITION_MODE_ALL, "mysql_"), std::regex(R"(_restricted(\{.*\}) 1)"),
                          "_restricted$1 0")},
      // Only alice, with her MySQL figures.
      {"a reseller", {"--format", "openmetrics", "--for-reseller", "bob"}, AS_BOB,
       without_lines(without_lines(without_lines(EXPOSITION_MODE_ALL, "user=\"carol\""), "user=\"N/A\""),
                     "user=\"ct\"")},
  };
  for (const Case& c : cases) {
    const ProcessResult r = server.run_with(c.args, IN_UTC, c.as);
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.exit_code(), 0) << c.name;
    EXPECT_EQ(age_as_n(r.out), c.exposition) << c.name;
    expect_promtool_accepts(r.out, c.name);
  }
}

// With --domains the domains of the shown users follow as series of their
// own; everything else stays as without.
TEST(TopOpenMetrics, DomainsAddTheirOwnSeries) {
  const TopServer server;
  const ProcessResult r = server.run({"--format", "openmetrics", "--domains"});
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  expect_promtool_accepts(r.out, "domains");
  EXPECT_EQ(age_as_n(without_lines(r.out, "kvostats_domain_")), EXPOSITION_MODE_ALL);
  for (const std::string series :
       {"\nkvostats_domain_cpu{user=\"carol\",uid=\"41003\",domain=\"shop.carol.example\",domain_id=\"7\"} 1.5\n",
        "\nkvostats_domain_cpu_limit{user=\"carol\",uid=\"41003\",domain=\"\",domain_id=\"8\"} 0.0\n"}) {
    EXPECT_TRUE(has(r.out, series)) << series << r.out;
  }
}

// User names with quotation marks, backslashes, line feeds, a brace and
// non-ASCII text stay inside their label and forge no series.
TEST(TopOpenMetrics, HostileUserNamesStayInTheirLabels) {
  const TopServer server;
  const std::string hostile = "x\"} 1\nkvostats_daemon_up{a=\"b\\\\ \xc3\xa9\xe6\x97\xa5\xe2\x80\xae";
  const std::string label = "x\\\"} 1\\nkvostats_daemon_up{a=\\\"b\\\\\\\\ \xc3\xa9\xe6\x97\xa5\xe2\x80\xae";
  std::string saved = SAVED_TOP;
  const std::string name = R"("username": "ct")";
  std::string quoted;
  json::write_string(quoted, hostile);
  saved.replace(saved.find(name), name.size(), "\"username\": " + quoted);
  server.fixture().write(SAVED, saved);
  const ProcessResult r = server.run({"--format", "openmetrics"});
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  expect_promtool_accepts(r.out, "hostile");
  EXPECT_TRUE(has(r.out, "\nkvostats_user_cpu{user=\"" + label + "\",uid=\"1000000001\"} 5.0\n")) << r.out;
  static const std::regex DAEMON_UP("\nkvostats_daemon_up");
  EXPECT_EQ(std::distance(std::sregex_iterator(r.out.begin(), r.out.end(), DAEMON_UP), std::sregex_iterator()), 1);
}

// How each form ends a run that has no report: a stopped daemon, a refused caller.
TEST(TopFormats, EndingsWithoutAReport) {
  const TopServer server;
  const std::string down =
      "# TYPE kvostats_daemon_up gauge\n"
      "# HELP kvostats_daemon_up Whether the statistics daemon runs (1) or not (0)\n"
      "kvostats_daemon_up 0\n";
  // The saved data keeps its time while the daemon is down, and ages.
  const std::string down_with_data_time = down +
                                          "# TYPE kvostats_data_timestamp_seconds gauge\n"
                                          "# UNIT kvostats_data_timestamp_seconds seconds\n"
                                          "# HELP kvostats_data_timestamp_seconds Time of the data the statistics "
                                          "daemon saved, seconds since the Unix epoch\n"
                                          "kvostats_data_timestamp_seconds 1700000000.5\n"
                                          "# TYPE kvostats_data_age_seconds gauge\n"
                                          "# UNIT kvostats_data_age_seconds seconds\n"
                                          "# HELP kvostats_data_age_seconds Age of the data at the time of the "
                                          "report\n"
                                          "kvostats_data_age_seconds N\n# EOF\n";
  struct Case {
    std::string name;
    std::optional<std::string> pid_file;
    std::vector<std::string> args;
    RunAs as;
    std::string out;
    std::string err;
    int status;
  };
  const std::vector<Case> cases = {
      {"stopped, table", std::nullopt, {"--format", "table"}, AS_ROOT, "", "Error: KVO Stats is stopped\n", 3},
      {"dead, table", "0\n", {"--format", "table"}, AS_ROOT, "", "Error: KVO Stats is dead but subsys locked\n", 3},
      {"stopped, OpenMetrics", std::nullopt, {"--format", "openmetrics"}, AS_ROOT, down_with_data_time, "", 0},
      {"dead, OpenMetrics", "abc", {"--format", "openmetrics"}, AS_ROOT, down_with_data_time, "", 0},
      {"refused reseller, table", " 1\n", {"--format", "table", "-r", "bob"}, AS_ALICE, "",
       "Error: " + reseller_refusal("bob") + "\n", 1},
      {"refused reseller, OpenMetrics", " 1\n", {"--format", "openmetrics", "-r", "bob"}, AS_ALICE, "",
       "Error: " + reseller_refusal("bob") + "\n", 1},
      {"container root, table", " 1\n", {"--format", "table"}, AS_CONTAINER_ROOT, "",
       "Error: " + NAMESPACE_REFUSAL + "\n", 1},
      {"--json with a table", " 1\n", {"--json", "--format", "table"}, AS_ROOT, "",
       "novix-top: options '--json' and '--format table' cannot be used together\n"
       "Try 'novix-top --help' for more information.\n",
       2},
      {"neither --json nor --format", " 1\n", {"--max", "all"}, AS_ROOT, "", "Error: --json flag is required\n", 1},
  };
  for (const Case& c : cases) {
    if (c.pid_file) {
      server.fixture().write(PID_FILE, *c.pid_file);
    } else {
      server.remove(PID_FILE);
    }
    const ProcessResult r = server.run(c.args, c.as);
    EXPECT_EQ(age_as_n(r.out), c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.exit_code(), c.status) << c.name;
    if (c.status != 2 && c.err.find("--json flag") == std::string::npos) {
      EXPECT_EQ(server.calls(), Lines{}) << c.name;
    }
    if (c.out.starts_with("# TYPE")) expect_promtool_accepts(r.out, c.name);
  }
  // Without a saved document that can be read, no time is known: the daemon
  // down alone, never the time of the run passed off as the data's.
  server.remove(PID_FILE);
  for (const std::string& saved : {std::string("{\"users\": [{\"id\": 1}]}"), std::string("\xE9")}) {
    server.fixture().write(SAVED, saved);
    const ProcessResult r = server.run({"--format", "openmetrics"});
    EXPECT_EQ(r.out, down + "# EOF\n") << saved;
    EXPECT_EQ(r.exit_code(), 0) << saved;
  }
  server.remove(SAVED);
  EXPECT_EQ(server.run({"--format", "openmetrics"}).out, down + "# EOF\n");
}

TEST(TopFormats, MaxAllShowsEveryUserInEveryForm) {
  const TopServer server;
  server.fixture().write(CONFIG, "hide_kvo_more_than_maxuid=off\n");
  const ProcessResult json = server.run({"--json", "--max", "all"});
  EXPECT_EQ(shown_users(json.out), (Lines{"sys", "big", "carol", "alice", "N/A", "ct"}));
  const ProcessResult json_max = server.run({"--json", "--max", "18446744073709551615"});
  EXPECT_EQ(json.out, json_max.out);
  const ProcessResult table = server.run_with({"--format", "table", "--max=all"}, IN_UTC);
  const ProcessResult metrics = server.run({"--format", "openmetrics", "-m", "all"});
  for (const char* user : {"sys", "big", "carol", "alice", "ct"}) {
    EXPECT_TRUE(has(table.out, std::string("\n") + user + " ")) << user << table.out;
    EXPECT_TRUE(has(metrics.out, std::string("kvostats_user_cpu{user=\"") + user + "\"")) << user;
  }
}

// --- The report written to a file ---------------------------------------------------

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(TopOutputFile, ReplacesTheFileWithTheReportOrLeavesIt) {
  const TopServer server;
  const std::filesystem::path dir = server.fixture().scratch() / "out";
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "report").string();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool daemon_runs;
    int status;
    std::string starts;  // of the file afterwards; empty: as it was
    mode_t mode;
  };
  const std::vector<Case> cases = {
      {"OpenMetrics", {"--format", "openmetrics"}, true, 0, "# TYPE kvostats_daemon_up gauge\n", 0640},
      {"JSON", {"--json"}, true, 0, "{\n  \"mySqlQuellor\"", 0600},
      {"table", {"--format", "table"}, true, 0, "data of ", 0600},
      {"stopped, OpenMetrics", {"--format", "openmetrics"}, false, 0, "# TYPE kvostats_daemon_up gauge\n", 0640},
      {"stopped, JSON", {"--json"}, false, 0, "{\n  \"result\": \"KVO Stats is stopped\"", 0600},
      {"stopped, table", {"--format", "table"}, false, 3, "", 0},
  };
  for (const Case& c : cases) {
    testing::write_file(file, "before\n", 0640);
    if (c.daemon_runs) {
      server.fixture().write(PID_FILE, " 1\n");
    } else {
      server.remove(PID_FILE);
    }
    const ProcessResult r = server.run(concat(c.args, {"--output", file}));
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.exit_code(), c.status) << c.name << r.err;
    const std::string after = testing::read_file(file);
    if (c.starts.empty()) {
      EXPECT_EQ(after, "before\n") << c.name;
      EXPECT_EQ(mode_of(file), 0640u) << c.name;
    } else {
      EXPECT_TRUE(after.starts_with(c.starts)) << c.name << "\n" << after;
      EXPECT_EQ(mode_of(file), c.mode) << c.name;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1)
        << c.name;
  }
  const ProcessResult missing = server.run({"--json", "--output", (dir / "no-such-dir" / "report").string()});
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "Error: Failed to write output file: " + (dir / "no-such-dir" / "report").string() +
                             "\n\nCaused by:\n    No such file or directory (os error 2)\n");
  EXPECT_EQ(missing.exit_code(), 1);
}

// A reader that reads the file over and over while 200 reports replace it
// sees only whole reports.
TEST(TopOutputFile, ReaderSeesOnlyWholeReports) {
  const TopServer server;
  const std::filesystem::path dir = server.fixture().scratch() / "textfile";
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "kvostats.prom").string();
  const std::string loop = "for i in $(seq 200); do " + std::string(PROGRAM) +
                           " --format openmetrics --max all --output " + file + " || exit 1; done";
  ASSERT_EQ(server.run({"--format", "openmetrics", "--output", file}).exit_code(), 0);
  std::atomic<bool> done{false};
  int reads = 0;
  std::vector<std::string> torn;
  std::thread reader([&] {
    while (!done.load()) {
      const std::string text = testing::read_file(file);
      ++reads;
      if (!text.starts_with("# TYPE kvostats_daemon_up gauge\n") || !text.ends_with("\n# EOF\n")) {
        torn.push_back(text.substr(0, 80));
      }
    }
  });
  const ProcessResult r = server.fixture().run({"/bin/bash", "-c", loop});
  done.store(true);
  reader.join();
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  EXPECT_GT(reads, 0);
  EXPECT_TRUE(torn.empty()) << torn.size() << " partial reads, the first: " << torn.front();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

// --- The service that feeds node_exporter ---------------------------------------------

constexpr std::string_view UNIT_DIR = "/usr/lib/systemd/system";
constexpr std::string_view TEXTFILE_DIR = "/var/lib/prometheus/node-exporter";

// A service's unit (`name`.service.in) as a package installs it under /usr:
// the programs' paths and the shared sandbox (without its comment lines) put in.
std::string installed_service(std::string_view name = "kvostats-openmetrics") {
  std::string unit = testing::read_file(std::string(KVO_SYSTEMD_DIR) + "/" + std::string(name) + ".service.in");
  std::istringstream sandbox_lines(testing::read_file(std::string(KVO_SYSTEMD_DIR) + "/kvostats-sandbox.conf"));
  std::string sandbox;
  for (std::string line; std::getline(sandbox_lines, line);) {
    if (!line.starts_with('#')) sandbox += (sandbox.empty() ? "" : "\n") + line;
  }
  for (const auto& [placeholder, value] : {std::pair<std::string, std::string>{"@KVO_NOVIX_TOP_PATH@", "/usr/bin/novix-top"},
                                           {"@KVO_READ_SNAPSHOT_PATH@", "/usr/bin/kvo-read-snapshot"},
                                           {"@KVO_UNIT_SANDBOX@", sandbox}}) {
    if (const std::size_t at = unit.find(placeholder); at != std::string::npos) unit.replace(at, placeholder.size(), value);
  }
  return unit;
}

// The words of the service's ExecStart line.
std::vector<std::string> service_command(const std::string& unit) {
  const std::size_t start = unit.find("\nExecStart=") + std::string_view("\nExecStart=").size();
  std::istringstream line(unit.substr(start, unit.find('\n', start) - start));
  std::vector<std::string> words;
  for (std::string word; line >> word;) words.push_back(word);
  return words;
}

// The services that write node_exporter's textfiles, each with its timer.
constexpr std::string_view SERVICES[] = {"kvostats-openmetrics", "kvostats-incidents"};

// The server with the package installed: the programs, their manual pages
// and the units, and node_exporter's textfile directory.
class ServiceServer : public TopServer {
 public:
  ServiceServer() {
    fixture().write("/usr/bin/novix-top", testing::read_file(PROGRAM), 0755);
    fixture().write("/usr/share/man/man1/novix-top.1", testing::read_file(KVO_TOP_MAN_PAGE));
    fixture().write("/usr/bin/kvo-read-snapshot", testing::read_file(READ_SNAPSHOT_PROGRAM), 0755);
    fixture().write("/usr/share/man/man1/kvo-read-snapshot.1", testing::read_file(KVO_READ_SNAPSHOT_MAN_PAGE));
    for (const std::string_view service : SERVICES) {
      fixture().write(std::string(UNIT_DIR) + "/" + std::string(service) + ".service", installed_service(service));
      fixture().write(std::string(UNIT_DIR) + "/" + std::string(service) + ".timer",
                      testing::read_file(std::string(KVO_SYSTEMD_DIR) + "/" + std::string(service) + ".timer"));
    }
    std::filesystem::create_directories(fixture().at(TEXTFILE_DIR));
  }
};

TEST(TopService, SystemdAcceptsEveryUnit) {
  const ServiceServer server;
  std::vector<std::string> command = {"/usr/bin/systemd-analyze", "verify"};
  for (const std::string_view service : SERVICES) {
    command.push_back(std::string(UNIT_DIR) + "/" + std::string(service) + ".service");
    command.push_back(std::string(UNIT_DIR) + "/" + std::string(service) + ".timer");
  }
  const ProcessResult r = server.fixture().run(command);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_code(), 0);
}

// A loopback port that nothing listens on at the moment.
int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A server program of the test (node_exporter, Prometheus) run in the
// background with its output in `log`, stopped and reaped when the test
// leaves, on every path.
class ServerProcess {
 public:
  ServerProcess(std::vector<std::string> args, const std::filesystem::path& log) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ServerProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// node_exporter serving only its textfile collector.
class NodeExporter : public ServerProcess {
 public:
  NodeExporter(const std::filesystem::path& textfile_dir, int port, const std::filesystem::path& log)
      : ServerProcess({"/usr/bin/prometheus-node-exporter", "--web.listen-address=127.0.0.1:" + std::to_string(port),
                       "--collector.disable-defaults", "--collector.textfile",
                       "--collector.textfile.directory=" + textfile_dir.string()},
                      log) {}
};

// The service's own command writes the file; a real node_exporter on a
// loopback port serves its series on /metrics.
TEST(TopService, NodeExporterServesTheSeries) {
  const ServiceServer server;
  const std::string unit = installed_service();
  const std::vector<std::string> command_line = service_command(unit);
  ASSERT_EQ(command_line.front(), "/usr/bin/novix-top");
  const ProcessResult run = server.fixture().run(command_line);
  ASSERT_EQ(run.exit_code(), 0) << run.err;
  const std::filesystem::path written = server.fixture().written(std::string(TEXTFILE_DIR) + "/kvostats.prom");
  ASSERT_TRUE(std::filesystem::exists(written));
  EXPECT_EQ(mode_of(written), 0640u);

  const int port = free_loopback_port();
  const NodeExporter exporter(written.parent_path(), port, server.fixture().scratch() / "node-exporter.log");
  ASSERT_TRUE(exporter.started());
  ProcessResult scrape;
  // node_exporter needs a moment before it listens.
  for (int attempt = 0; attempt < 100; ++attempt) {
    scrape = testing::run_process({"/usr/bin/curl", "-sSf", "http://127.0.0.1:" + std::to_string(port) + "/metrics"});
    if (scrape.exit_code() == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(scrape.exit_code(), 0) << scrape.err
                                   << testing::read_file(server.fixture().scratch() / "node-exporter.log");
  for (const std::string series :
       {"\nkvostats_daemon_up 1\n", "\nkvostats_user_cpu{reseller=\"bob\",uid=\"41001\",user=\"alice\"} 20\n",
        // The collector gives a series without a reseller the empty label, which means none.
        "\nkvostats_user_cpu{reseller=\"\",uid=\"41003\",user=\"carol\"} 30\n",
        "\nkvostats_quellor_state{mode=\"all\",state=\"enabled\"} 1\n",
        "\nkvostats_user_mysql_io{reseller=\"\",uid=\"41003\",user=\"carol\"} 1024\n",
        "\nkvostats_user_restricted{reseller=\"\",uid=\"41003\",user=\"carol\"} 1\n",
        "\nnode_textfile_scrape_error 0\n"}) {
    EXPECT_TRUE(has(scrape.out, series)) << series << "\n" << scrape.out;
  }
}

// The lines of an exposition that are series, not comments.
std::size_t series_count(const std::string& exposition) {
  std::istringstream lines(exposition);
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line);) count += !line.empty() && !line.starts_with('#');
  return count;
}

// 5,000 users, nine in ten of them near a limit: the service's own command
// keeps the scrape under 2,000 series, and the users nearest a limit in it.
TEST(TopService, FiveThousandUsersGiveAtMostTwoThousandSeries) {
  const ServiceServer server;
  std::string users;
  for (int i = 0; i < 5000; ++i) {
    // Memory from 90 % to 99.9 % of the limit, but every tenth user far below.
    const int mem = i % 10 == 0 ? 100 : 900 + i % 100;
    users += std::string(i > 0 ? ",\n" : "") + "{\"id\": " + std::to_string(42000 + i) + ", \"username\": \"u" +
             std::to_string(i) + "\", \"usage\": {\"cpu\": {\"all\": " + std::to_string(i % 83) +
             "}, \"io\": {\"all\": " + std::to_string(i % 71) + "}, \"iops\": " + std::to_string(i % 7) +
             ", \"ep\": 1, \"mem\": " + std::to_string(mem) + ", \"pno\": " + std::to_string(i % 13) +
             "}, \"limit\": {\"cpu\": {\"all\": 100}, \"io\": {\"all\": 1024}, \"iops\": 10, \"ep\": 20, "
             "\"mem\": 1000, \"pno\": 50}}";
  }
  server.fixture().write(SAVED, "{\"timestamp\": 1700000000, \"users\": [\n" + users + "\n]}\n");
  const ProcessResult run = server.fixture().run(service_command(installed_service()));
  ASSERT_EQ(run.exit_code(), 0) << run.err;
  const std::string text =
      testing::read_file(server.fixture().written(std::string(TEXTFILE_DIR) + "/kvostats.prom"));
  const std::size_t series = series_count(text);
  EXPECT_LE(series, 2000u) << text.substr(0, 2000);
  // Bounded, not empty: the ceiling of users is reached.
  EXPECT_GE(series, 1000u);
  // The users at 99.9 % of their memory limit lead; an idle one stays out.
  for (const char* user : {"u99", "u4999"}) {
    EXPECT_TRUE(has(text, std::string("\nkvostats_user_limit_ratio{user=\"") + user + "\",uid=\"")) << user;
  }
  EXPECT_FALSE(has(text, "user=\"u10\",")) << text.substr(0, 2000);
  expect_promtool_accepts(text, "5,000 users");
}

// The shipped rules with the near-limit alert's `for:` cut from five minutes
// to two seconds, so that a test sees it fire; the only change.
std::string rules_firing_soon() {
  std::string rules = testing::read_file(KVO_PROMETHEUS_RULES);
  const std::string alert = "- alert: KvostatsUserNearLimit\n";
  const std::size_t at = rules.find("for: 5m", rules.find(alert));
  EXPECT_NE(rules.find(alert), std::string::npos);
  EXPECT_LT(at, rules.find("- alert:", rules.find(alert) + alert.size()));
  rules.replace(at, std::string_view("for: 5m").size(), "for: 2s");
  return rules;
}

// The result vector of an instant query to Prometheus' HTTP API; empty while
// Prometheus is not answering or has nothing yet.
std::vector<json::Value> prometheus_query(int port, const std::string& query) {
  const ProcessResult r = testing::run_process({"/usr/bin/curl", "-sSf", "--max-time", "5", "-G", "--data-urlencode",
                                                "query=" + query,
                                                "http://127.0.0.1:" + std::to_string(port) + "/api/v1/query"});
  if (r.exit_code() != 0) return {};
  auto answer = json::parse(r.out, {});
  if (!answer) return {};
  const json::Value* data = answer->find("data");
  const json::Value* result = data != nullptr ? data->find("result") : nullptr;
  if (result == nullptr || !result->is_array()) return {};
  return std::vector<json::Value>(result->items().begin(), result->items().end());
}

// The whole chain on loopback: the service's own command writes the file,
// node_exporter serves it, Prometheus scrapes it every second with the
// shipped rules (the near-limit alert's `for:` shortened, see
// rules_firing_soon) and its HTTP API shows alice at 95 % of her memory limit
// and her alert firing. Each step is polled until a deadline.
TEST(TopService, PrometheusScrapesTheSeriesAndTheAlertFires) {
  const ServiceServer server;
  std::string saved = SAVED_TOP;
  const std::string alice_memory = "\"ep\": 4, \"mem\": 300,";
  saved.replace(saved.find(alice_memory), alice_memory.size(), "\"ep\": 4, \"mem\": 996147.2,");
  server.fixture().write(SAVED, saved);
  const ProcessResult run = server.fixture().run(service_command(installed_service()));
  ASSERT_EQ(run.exit_code(), 0) << run.err;
  const std::filesystem::path textfile_dir =
      server.fixture().written(std::string(TEXTFILE_DIR) + "/kvostats.prom").parent_path();

  const std::filesystem::path dir = server.fixture().scratch() / "prometheus";
  std::filesystem::create_directories(dir / "data");
  const int exporter_port = free_loopback_port();
  const NodeExporter exporter(textfile_dir, exporter_port, dir / "node-exporter.log");
  ASSERT_TRUE(exporter.started());
  testing::write_file(dir / "kvostats-rules.yml", rules_firing_soon());
  testing::write_file(dir / "prometheus.yml",
                      "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                      "rule_files:\n  - " + (dir / "kvostats-rules.yml").string() + "\n"
                      "scrape_configs:\n  - job_name: node\n    static_configs:\n"
                      "      - targets: ['127.0.0.1:" + std::to_string(exporter_port) + "']\n");
  const int port = free_loopback_port();
  const ServerProcess prometheus({"/usr/bin/prometheus", "--config.file=" + (dir / "prometheus.yml").string(),
                                  "--storage.tsdb.path=" + (dir / "data").string(),
                                  "--web.listen-address=127.0.0.1:" + std::to_string(port)},
                                 dir / "prometheus.log");
  ASSERT_TRUE(prometheus.started());

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  const auto poll = [&](const std::string& query, const auto& good) {
    while (std::chrono::steady_clock::now() < deadline) {
      const std::vector<json::Value> result = prometheus_query(port, query);
      if (!result.empty() && good(result)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    std::string last;
    for (const json::Value& sample : prometheus_query(port, query)) last += json::document(sample, json::Layout::Compact);
    ADD_FAILURE() << query << " gives " << last << "\n" << testing::read_file(dir / "prometheus.log");
    return false;
  };
  // [time, "value"]: the sample's value as Prometheus prints it.
  const auto value_of = [](const json::Value& sample) {
    const json::Value* value = sample.find("value");
    return value != nullptr && value->items().size() == 2 && value->items()[1].is_string()
               ? std::string(value->items()[1].as_string())
               : std::string();
  };
  ASSERT_TRUE(poll("kvostats_user_limit_ratio{user=\"alice\",resource=\"pmem\"}",
                   [&](const std::vector<json::Value>& result) {
                     return result.size() == 1 && value_of(result[0]).starts_with("0.95");
                   }));
  // carol, at four times her I/O limit, has hers too.
  EXPECT_TRUE(poll("ALERTS{alertname=\"KvostatsUserNearLimit\",alertstate=\"firing\",user=\"alice\"}",
                   [&](const std::vector<json::Value>& result) {
                     const json::Value* labels = result[0].find("metric");
                     const auto label = [labels](std::string_view name) {
                       const json::Value* v = labels != nullptr ? labels->find(name) : nullptr;
                       return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
                     };
                     return result.size() == 1 && label("uid") == "41001" && label("severity") == "warning";
                   }));
}

}  // namespace
}  // namespace kvostats::e2e

// Writes a fixture tree for novix-top: the daemon's pid file, saved top
// document and quellor usage cache for USERS users, and stand-ins for the
// control-panel helper, the quellor helper and the quellor's tools that
// answer from canned files, at once or after DELAY seconds (for instance
// 0.1). Accounts "reseller1" (uid 50000) and user1000 to user1009 are added to
// a copy of the host's /etc/passwd.
//
//   make_sample_top FIXTURE USERS [DELAY]      (USERS at most 49000)
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& text, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, perms);
}

std::string number(std::mt19937_64& rng, int scale) {
  return std::to_string(rng() % static_cast<unsigned>(scale)) + "." + std::to_string(rng() % 100);
}

// Memory in bytes, as the daemon counts it: up to 8 MiB per unit of `scale`
// (800 MiB of usage, limits up to 3.2 GiB).
std::string memory(std::mt19937_64& rng, int scale) {
  return std::to_string(rng() % (static_cast<std::uint64_t>(scale) << 23));
}

std::string figures(std::mt19937_64& rng, int scale, bool mysql) {
  std::string f = "{\"cpu\": {\"all\": " + number(rng, scale);
  if (mysql) f += ", \"mysql\": " + number(rng, scale / 4 + 1);
  f += "}, \"io\": {\"all\": " + number(rng, scale * 1000);
  if (mysql) f += ", \"mysql\": " + number(rng, scale * 100);
  return f + "}, \"iops\": " + number(rng, scale) + ", \"ep\": " + std::to_string(rng() % 20) +
         ", \"mem\": " + memory(rng, scale) + ", \"pno\": " + std::to_string(rng() % 100) + "}";
}

std::string domain_metrics(std::mt19937_64& rng) {
  return "{\"cpu\": {\"all\": " + number(rng, 50) + "}, \"io\": {\"all\": " + number(rng, 5000) +
         "}, \"iops\": " + number(rng, 50) + ", \"ep\": 2, \"mem\": " + memory(rng, 50) + ", \"pno\": 4}";
}

std::string user_name(int i) { return "user" + std::to_string(1000 + i); }

// The reseller is an account like its users: its uid lies within login.defs'
// UID_MIN and UID_MAX (1000 and 60000 on Debian and RHEL), or its name would
// not resolve. The users have uids 1000 up to 1000 + USERS - 1, below it.
constexpr int RESELLER_UID = 50000;
constexpr int MAX_USERS = RESELLER_UID - 1000;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: make_sample_top FIXTURE USERS [DELAY]\n";
    return 2;
  }
  const fs::path root = argv[1];
  const int users = std::atoi(argv[2]);
  if (users < 0 || users > MAX_USERS) {
    std::cerr << "make_sample_top: USERS must be from 0 to " << MAX_USERS << "\n";
    return 2;
  }
  const std::string reseller_uid = std::to_string(RESELLER_UID);
  // Every stand-in first waits as long as a real one might take to answer.
  const std::string wait = argc > 3 ? "sleep " + std::string(argv[3]) + "\n" : "";
  std::mt19937_64 rng(7);
  const fs::path data = root / "usr/share/kvo-voroz3/sample";

  write(root / "var/run/kvostats.pid", "1\n");
  std::ostringstream saved, cache, info, limits, monitor, reseller_users;
  // Data of this moment, as a running daemon's, with restrictions a little older.
  const long long now = static_cast<long long>(std::time(nullptr));
  saved << "{\"timestamp\": " << now << ".0, \"resellers\": [{\"id\": "
        << (1000000000 + RESELLER_UID) << ", \"name\": \"reseller1\"}], \"users\": [\n";
  cache << "{\"dbquellor_data\": {\n";
  info << "{\"unresolved\": [], \"users\": [\n";
  limits << "{\n";
  monitor << "USER     CPU     READ     WRITE    RESTRICT\n";
  reseller_users << "[";
  for (int i = 0; i < users; ++i) {
    const std::string name = user_name(i);
    const int uid = 1000 + i;
    const bool resold = i % 3 == 0;
    const std::string domain = name + ".example.com";
    const char* sep = i > 0 ? ",\n" : "";
    saved << sep << "{\"id\": " << uid << ", \"username\": \"" << (i % 50 == 7 ? "" : name) << "\", \"domain\": \""
          << (i % 4 == 0 ? "" : domain) << "\", \"reseller\": \"" << (resold ? "reseller1" : "root")
          << "\", \"usage\": " << figures(rng, 100, i % 2 == 0) << ", \"limit\": " << figures(rng, 400, false)
          << ", \"restricted\": false, \"restriction\": null";
    if (i % 10 == 0) {
      saved << ", \"domains\": [";
      for (int d = 0; d < 3; ++d) {
        saved << (d ? ", " : "") << "{\"id\": " << (5000000 + i * 3 + d) << ", \"name\": \"d" << d << "." << domain
              << "\", \"docroot\": \"/home/" << name << "/public_html/d" << d << "\", \"usage\": "
              << domain_metrics(rng) << ", \"limit\": " << domain_metrics(rng) << "}";
      }
      saved << "]";
    }
    saved << "}";
    cache << sep << "\"" << name << "\": {\"cpu\": " << number(rng, 30) << ", \"io\": " << number(rng, 90000)
          << ", \"cause_of_restrict\": \"" << (i % 97 == 0 ? "read" : "-") << "\", \"time_of_restrict\": "
          << (i % 97 == 0 ? now - 2400 : 0) << "}";
    info << sep << "{\"uid\": " << uid << ", \"username\": \"" << name << "\", \"reseller\": \""
         << (resold ? "reseller1" : "root") << "\", \"display_name\": \"User " << i << "\", \"email\": \"" << name
         << "@example.com\", \"locale\": \"en_US\", \"domain\": \"" << domain << "\"}";
    limits << sep << "\"" << name << "\": {\"cpu\": " << (100 + i % 5 * 50) << ", \"io\": " << (1024 * (1 + i % 4))
           << ", \"error\": null, \"absent\": false}";
    if (i % 5 == 0) {
      monitor << name << "  " << number(rng, 20) << "/0  " << rng() % 900 << "K/0  " << rng() % 9 << "M/0  "
              << (i % 45 == 0 ? "cpu/" + std::to_string(now - 1400) : std::string("-")) << "\n";
    }
    if (resold) reseller_users << (i > 0 ? ", " : "") << "\"" << name << "\"";
  }
  saved << "\n]}\n";
  cache << "\n}}\n";
  info << "\n]}\n";
  limits << "\n}\n";
  reseller_users << "]\n";
  write(root / "var/kvo/novix_top.json", saved.str());
  write(root / "var/kvo/novix_vornic.json", cache.str());
  write(data / "user-info-sys.json", info.str());
  write(data / "limits.json", limits.str());
  write(data / "vornic.txt", monitor.str());
  write(data / "reseller-users.json", reseller_users.str());
  write(data / "admins.json", "[\"admin\"]\n");

  const fs::perms exec = fs::perms(0755);
  const std::string d = "/usr/share/kvo-voroz3/sample";
  write(root / "usr/share/kvo-voroz3/scripts/kvostats-kappix-helper",
        "#!/bin/sh\n# Stand-in for the control-panel helper: canned answers.\n" + wait + "case \"$1\" in\n"
        "  admins) exec cat " + d + "/admins.json ;;\n  reseller-users) exec cat " + d + "/reseller-users.json ;;\n"
        "  user-info-sys) exec cat " + d + "/user-info-sys.json ;;\n  *) echo \"unknown subcommand $1\" >&2; exit 2 ;;\nesac\n",
        exec);
  write(root / "usr/share/kvo-voroz3/scripts/kvostats-quellor-helper",
        "#!/bin/sh\n# Stand-in for the quellor helper.\n" + wait + "case \"$1\" in\n  quellor-mode) echo '\"none\"' ;;\n"
        "  limits) exec cat " + d + "/limits.json ;;\n  *) exit 2 ;;\nesac\n",
        exec);
  write(root / "usr/sbin/brol", "#!/bin/sh\n# Stand-in for the quellor's control tool: the service runs.\n" + wait + "exit 0\n", exec);
  write(root / "usr/sbin/vornic", "#!/bin/sh\n# Stand-in for the quellor's usage monitor.\n" + wait + "exec cat " + d + "/vornic.txt\n",
        exec);

  std::ifstream host_passwd("/etc/passwd");
  std::string passwd((std::istreambuf_iterator<char>(host_passwd)), std::istreambuf_iterator<char>());
  if (!passwd.empty() && passwd.back() != '\n') passwd += '\n';
  passwd += "reseller1:x:" + reseller_uid + ":" + reseller_uid + ":Reseller One:/home/reseller1:/bin/sh\n";
  for (int i = 0; i < 10 && i < users; ++i) {
    passwd += user_name(i) + ":x:" + std::to_string(1000 + i) + ":" + std::to_string(1000 + i) + "::/home/" +
              user_name(i) + ":/bin/sh\n";
  }
  write(root / "etc/passwd", passwd);
  std::printf("%d users, saved document %zu bytes\n", users, saved.str().size());
  return 0;
}

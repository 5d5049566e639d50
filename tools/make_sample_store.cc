// Writes a realistic snapshot store for the demo and the benchmarks: one
// directory per account, snapshots of 5 to 60 KB of JSON with a long tail,
// grouped into incidents, mostly zlib level 1 as the daemon writes them.
//
//   make_sample_store ROOT ACCOUNTS SNAPSHOTS FIRST_TIME SPAN_SECONDS [SEED]
#include <sys/stat.h>
#include <zlib.h>

#include <cmath>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

namespace {

// Builds a sample snapshot store. For each account, main draws snapshot times clustered into
// incidents, make_snapshot builds a JSON text padded with SQL entries until it nears a size
// target, and the text is written raw or zlib-compressed as ROOT/<uid>/<time>.snapshot. Every
// random choice comes from one mt19937_64, passed by reference, so each helper's draws advance the
// same sequence and the order of calls shapes the output.
const char* const COMMANDS[] = {"php-fpm: pool www", "/usr/bin/php /home/site/cron.php", "httpd -DFOREGROUND",
                                "lsphp:/home/shop/public_html/index.php", "python3 manage.py runworker",
                                "node /home/app/server.js", "wp-cron", "mysqldump shop_db"};
const char* const TABLES[] = {"wp_posts", "wp_options", "oc_product", "sessions", "cache_items", "orders"};
const char* const DOMAINS[] = {"example.com", "shop.example.net", "blog.example.org", "api.example.io",
                               "very-long-subdomain-name.customer-site.example.com"};

// Only double quotes and backslashes get a preceding backslash; every other character, control
// characters included, is copied as is.
std::string json_escape(const std::string& s) {
  std::string out;
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The loop leaves q at least length long, so the cut keeps exactly length characters and the
// 28-character ORDER BY suffix follows; for length 100 the query is 128 characters.
std::string make_query(std::mt19937_64& rng, std::size_t length) {
  const char* table = TABLES[rng() % 6];
  std::string q = std::string("SELECT p.ID, p.post_title, m.meta_value FROM ") + table +
                  " p LEFT JOIN meta m ON m.post_id = p.ID WHERE p.status = 'publish'";
  while (q.size() < length) q += " AND p.ID IN (" + std::to_string(rng() % 100000) + ", " +
                                 std::to_string(rng() % 100000) + ")";
  return q.substr(0, length) + " ORDER BY p.ID DESC LIMIT 10";
}

// The header holds 3 to 22 processes and 0 to 11 HTTP requests; SQL entries are then appended
// while the text is more than 80 bytes short of target, so the last entry can carry it past
// target.
std::string make_snapshot(std::mt19937_64& rng, unsigned uid, long long dump_time, long long incident_start,
                          std::size_t target) {
  std::string s = "{\"uid\": " + std::to_string(uid) + ", \"dump_time\": " + std::to_string(dump_time) +
                  ", \"incident_start_time\": " + std::to_string(incident_start) +
                  ", \"snap_faults\": {\"ep\": " + std::to_string(rng() % 40) +
                  ", \"mem\": " + std::to_string(rng() % 3) + ", \"cpu\": " + std::to_string(rng() % 100) + "." + std::to_string(rng() % 10) +
                  "}, \"snap_proc\": {";
  const int procs = 3 + static_cast<int>(rng() % 20);
  for (int i = 0; i < procs; ++i) {
    if (i > 0) s += ", ";
    const auto pid = 1000 + rng() % 60000;
    s += "\"" + std::to_string(pid) + "\": {\"PID\": \"" + std::to_string(pid) + "\", \"CPU\": \"" +
         std::to_string(rng() % 100) + "." + std::to_string(rng() % 10) + "\", \"MEM\": \"" +
         std::to_string(rng() % 512) + "M\", \"CMD\": \"" + COMMANDS[rng() % 8] + "\"}";
  }
  s += "}, \"snap_http\": [";
  const int requests = static_cast<int>(rng() % 12);
  for (int i = 0; i < requests; ++i) {
    if (i > 0) s += ", ";
    s += "[\"" + std::to_string(1000 + rng() % 60000) + "\", \"" + DOMAINS[rng() % 5] + "\", \"" +
         (rng() % 3 ? "GET" : "POST") + "\", \"/index.php?page=" + std::to_string(rng() % 1000) +
         "&lang=en\", \"HTTP/1.1\", \"" + std::to_string(rng() % 30) + "\"]";
  }
  s += "], \"snap_sql\": [";
  bool first = true;
  // The 80-byte margin keeps target - s.size() above 80, so the subtraction below cannot wrap
  // around.
  while (s.size() + 80 < target) {
    // Most queries are short; a few are huge generated IN-lists.
    const double u = std::uniform_real_distribution<double>(0, 1)(rng);
    // length = 60 * e^(4.5 u²): u = 0 gives 60, u = 0.5 gives about 185, u = 1 gives about 5401;
    // squaring u makes most draws short.
    const auto length = static_cast<std::size_t>(60 * std::exp(u * u * 4.5));
    if (!first) s += ", ";
    first = false;
    s += "[\"" + std::to_string(rng() % 100000) + "\", \"user" + std::to_string(uid) + "_db\", \"" +
         json_escape(make_query(rng, std::min(length, target - s.size()))) + "\", \"Query\", " +
         std::to_string(rng() % 300) + "]";
  }
  s += "]}";
  return s;
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// compressBound is the worst-case output size, so the buffer always fits; compress2 stores the
// real length in size, and the string is trimmed to it.
std::string compress(const std::string& text, int level) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
            static_cast<uLong>(text.size()), level);
  out.resize(size);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::cerr << "usage: make_sample_store ROOT ACCOUNTS SNAPSHOTS FIRST_TIME SPAN_SECONDS [SEED]\n";
    return 2;
  }
  const std::string root = argv[1];
  const unsigned accounts = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  const unsigned long snapshots = std::strtoul(argv[3], nullptr, 10);
  const long long first = std::strtoll(argv[4], nullptr, 10);
  const long long span = std::strtoll(argv[5], nullptr, 10);
  // The seed defaults to 42, so runs without SEED draw the same sequence.
  std::mt19937_64 rng(argc > 6 ? std::strtoull(argv[6], nullptr, 10) : 42);
  std::filesystem::create_directories(root);
  unsigned long long decoded = 0;
  for (unsigned a = 0; a < accounts; ++a) {
    const unsigned uid = 1000 + a;
    const std::string dir = root + "/" + std::to_string(uid);
    ::mkdir(dir.c_str(), 0755);
    // Snapshots come in incidents: a few in a row, a minute or two apart.
    const unsigned long mine = snapshots / accounts + (a < snapshots % accounts ? 1 : 0);
    // The first time lies in [first, first + span); later steps can carry times past that end.
    long long t = first + static_cast<long long>(rng() % static_cast<unsigned long long>(span));
    long long incident = t;
    for (unsigned long i = 0; i < mine; ++i) {
      // One draw in four starts a new incident at a fresh random time; the others follow the
      // previous snapshot by 30 to 119 seconds.
      if (rng() % 4 == 0) {
        t = first + static_cast<long long>(rng() % static_cast<unsigned long long>(span));
        incident = t;
      } else {
        t += 30 + static_cast<long long>(rng() % 90);
      }
      const double u = std::uniform_real_distribution<double>(0, 1)(rng);
      // target = 5000 * 12^(u²), from 5000 to 60000 bytes; u = 0.5 gives about 9300, so large
      // snapshots form a long tail.
      const auto target = static_cast<std::size_t>(5000 * std::exp(u * u * std::log(12.0)));
      const std::string text = make_snapshot(rng, uid, t, incident, target);
      decoded += text.size();
      // Kind 0 (one in 20) is written uncompressed, kind 1 uses zlib level 6, and the other 18
      // kinds use level 1.
      const unsigned kind = static_cast<unsigned>(rng() % 20);
      const std::string bytes = kind == 0 ? text : compress(text, kind == 1 ? 6 : 1);
      if (!write_file(dir + "/" + std::to_string(t) + ".snapshot", bytes)) {
        std::cerr << "cannot write under " << dir << "\n";
        return 1;
      }
    }
  }
  // The decoded total counts the JSON text sizes, raw files included, not the bytes on disk.
  std::printf("%u accounts, %lu snapshots, %.1f MB decoded\n", accounts, snapshots, static_cast<double>(decoded) / 1e6);
  return 0;
}

// Prints how fast queries of the kinds a store holds are fingerprinted and
// counted in a fixed number of counters, and the memory in use once 2 M
// distinct queries went through. No limits are asserted.
#include <gtest/gtest.h>
#include <malloc.h>
#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/heavy_hitters.h"
#include "kvostats-cli/bin/kvo_read_snapshot/query_fingerprint.h"

namespace kvostats {
namespace {

// Processor time of this thread in milliseconds: other load on the machine
// does not count.
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::string query(std::uint64_t i) {
  const std::string n = std::to_string(i);
  switch (i % 4) {
    case 0: return "SELECT id, name FROM wp_posts WHERE id = " + n + " AND status = 'publish'";
    case 1: return "UPDATE sessions SET data = '" + std::string(200, 'x') + n + "' WHERE sid = '" + n + "'";
    case 2: return "SELECT * FROM t" + std::to_string(i % 50) + " WHERE k IN (" + n + ", " + n + "1, " + n + "2)";
    default: return "INSERT INTO log (a, b) VALUES (" + n + ", 'row'), (" + n + ", 'row2') /* req " + n + " */";
  }
}

TEST(QueryFingerprintPerf, FingerprintAndCountTwoMillionDistinctQueries) {
  constexpr std::uint64_t QUERIES = 2000000;
  HeavyHitters counter(1000);
  std::uint64_t bytes = 0;
  double fingerprint_ms = 0;
  double count_ms = 0;
  for (std::uint64_t i = 0; i < QUERIES; ++i) {
    const std::string text = query(i);
    bytes += text.size();
    const double start = cpu_ms();
    const std::string key = sql_fingerprint(text);
    const double fingerprinted = cpu_ms();
    counter.add(key, text, {static_cast<std::int64_t>(i), 0});
    count_ms += cpu_ms() - fingerprinted;
    fingerprint_ms += fingerprinted - start;
  }
  std::printf("fingerprint: %.1f MB in %.0f ms (%.0f MB/s)\n", static_cast<double>(bytes) / 1e6, fingerprint_ms,
              static_cast<double>(bytes) / 1e3 / fingerprint_ms);
  std::printf("count: %llu adds in %.0f ms, %zu keys kept, exact %d, bound %llu\n",
              static_cast<unsigned long long>(QUERIES), count_ms, counter.size(), counter.exact() ? 1 : 0,
              static_cast<unsigned long long>(counter.error_bound()));
  std::printf("heap in use: %.1f MiB\n", static_cast<double>(mallinfo2().uordblks) / (1 << 20));
  const std::string huge = "SELECT '" + std::string(8 << 20, 'q') + "' FROM t WHERE id IN (" +
                           std::string(1 << 20, '1') + ")";
  const double start = cpu_ms();
  const std::string key = sql_fingerprint(huge);
  std::printf("one %.1f MiB query: %.1f ms -> %s\n", static_cast<double>(huge.size()) / (1 << 20), cpu_ms() - start,
              key.c_str());
}

}  // namespace
}  // namespace kvostats

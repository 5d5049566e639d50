// Prints how long the top report's own work takes for a server of 5000
// users: decoding the saved document and the usage cache, working out the
// report (ordering, selecting, building) and printing it. No limits are
// asserted.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cstdio>

#include "kvostats-cli/bin/novix_top/quellor_figures.h"
#include "kvostats-cli/bin/novix_top/saved_top.h"
#include "kvostats-cli/bin/novix_top/top_cli.h"
#include "kvostats-cli/bin/novix_top/top_report.h"
#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/json_writer.h"
#include "kvostats-core/usage_cache.h"

namespace kvostats {
namespace {

constexpr int USERS = 5000;

std::string figures(int i) {
  const std::string n = std::to_string(i);
  return R"({"cpu": {"all": )" + n + R"(.25, "mysql": 1.5}, "io": {"all": )" + n +
         R"(, "mysql": 2}, "iops": 3.5, "ep": 4, "mem": 1048576.5, "pno": 6})";
}

std::string saved_document() {
  std::string text = R"({"timestamp": 1733942400.5, "resellers": [{"id": 1000000500}], "users": [)";
  for (int i = 0; i < USERS; ++i) {
    if (i > 0) text += ",\n";
    const std::string id = std::to_string(1000 + i);
    text += R"({"id": )" + id + R"(, "username": "user)" + id + R"(", "domain": "user)" + id +
            R"(.example.com", "reseller": "root", "usage": )" + figures(i * 7919 % USERS) +
            R"(, "limit": )" + figures(100) + R"(, "restricted": false, "restriction": null})";
  }
  return text + "]}";
}

std::string usage_cache() {
  std::string text = R"({"dbquellor_data": {)";
  for (int i = 0; i < USERS; ++i) {
    if (i > 0) text += ",\n";
    text += R"("user)" + std::to_string(1000 + i) +
            R"(": {"cpu": 1.5, "io": 1024, "cause_of_restrict": "-", "time_of_restrict": 0})";
  }
  return text + "}}";
}

// Processor time of this thread in milliseconds: other load on the machine
// does not count.
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double ms_since(double start) { return cpu_ms() - start; }

TEST(TopReportPerf, FiveThousandUsers) {
  const std::string saved_text = saved_document();
  const std::string cache_text = usage_cache();
  // The best of a few rounds: the first pays for warming the allocator up.
  double best[4] = {1e9, 1e9, 1e9, 1e9};
  double best_tree = 1e9;  // of the saved document, its JSON tree alone
  std::size_t printed_size = 0;
  for (int round = 0; round < 5; ++round) {
    auto t = cpu_ms();
    {
      const auto tree = json::parse(saved_text, {});
      ASSERT_TRUE(tree.has_value());
      best_tree = std::min(best_tree, ms_since(t));
    }

    t = cpu_ms();
    auto saved = parse_saved_top(saved_text);
    ASSERT_TRUE(saved.has_value());
    best[0] = std::min(best[0], ms_since(t));

    t = cpu_ms();
    UsageMap usage = parse_usage_cache(cache_text).value();
    best[1] = std::min(best[1], ms_since(t));

    TopLookups lookups;
    for (int i = 0; i < USERS; ++i) lookups.local_accounts.emplace(1000 + i, "user" + std::to_string(1000 + i));
    lookups.admins = {"admin"};
    lookups.quellor_status = {QuellorState::Enabled, std::nullopt, std::nullopt};
    lookups.quellor_mode = "none";
    lookups.usage = std::move(usage);
    TopCli cli;
    cli.max = UINT64_MAX;
    cli.order_by = "mysql_cpu";

    // The names a run asks the quellor's limits for are worked out before
    // the report, from the same records.
    t = cpu_ms();
    const auto names = limits_user_names(saved->users, lookups.local_accounts);
    const json::Value doc = build_top_report(std::move(*saved), lookups, report_options(cli), Caller::superuser());
    best[2] = std::min(best[2], ms_since(t));
    ASSERT_EQ(names.size(), std::size_t(USERS));

    t = cpu_ms();
    const std::string printed = json::document(doc, json::Layout::Pretty);
    best[3] = std::min(best[3], ms_since(t));
    printed_size = printed.size();
  }
  std::printf("%d users, %zu bytes saved, %zu bytes printed; processor time, best of 5 rounds:\n"
              "  saved document %.2f ms, usage cache %.2f ms, report %.2f ms, print %.2f ms;\n"
              "  total %.2f ms\n"
              "  (of the saved document, reading its JSON tree alone, built and freed: %.2f ms)\n",
              USERS, saved_text.size(), printed_size, best[0], best[1], best[2], best[3],
              best[0] + best[1] + best[2] + best[3], best_tree);
}

}  // namespace
}  // namespace kvostats

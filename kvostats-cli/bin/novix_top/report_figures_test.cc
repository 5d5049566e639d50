/*
 * Tests the figure table from outside: order-word lookup with case folding and fallback, the
 * --help word order, and, for every figure, a full run from saved data through the report
 * document, the table and the OpenMetrics text. Each run builds two users where only the figure
 * under test favours one of them. The expected leader therefore proves that this figure drove the
 * ranking.
 */
#include "kvostats-cli/bin/novix_top/report_figures.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "kvostats-cli/bin/novix_top/report_options.h"
#include "kvostats-cli/bin/novix_top/top_cli.h"
#include "kvostats-cli/bin/novix_top/top_openmetrics.h"
#include "kvostats-cli/bin/novix_top/top_report.h"
#include "kvostats-cli/bin/novix_top/top_table.h"
#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

TEST(OrderFigure, ByOrderText) {
  const struct {
    std::string_view text;
    std::string_view expected;
  } names[] = {
      {"cpu", "cpu"},   {"CPU", "cpu"},     {"ram", "cpu"},
      {"", "cpu"},      {"IO", "io"},       {"Iops", "iops"},
      {"ep", "ep"},     {"PMEM", "pmem"},   {"nproc", "nproc"},
      {"MySQL_CPU", "mysql_cpu"}, {"mysql_io", "mysql_io"}, {" io", "cpu"},
  };
  for (const auto& n : names) EXPECT_EQ(order_figure(n.text).order_word, n.expected) << n.text;
}

TEST(OrderFigure, EveryFigureIsReachableByItsWord) {
  for (const ReportFigure& figure : REPORT_FIGURES) {
    // A word with a capital could never be matched by the lower-cased text.
    EXPECT_EQ(unicode_lower(figure.order_word), figure.order_word);
    EXPECT_EQ(&order_figure(figure.order_word), &figure) << figure.order_word;
    std::string upper(figure.order_word);
    // ASCII upper-casing is enough here because every order word in the table is made of
    // lower-case ASCII letters and underscores.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(&order_figure(upper), &figure) << upper;
    TopCli cli;
    cli.order_by = upper;
    // The same upper-cased word given through the CLI options must select the very same row,
    // compared by address.
    EXPECT_EQ(report_options(cli).order_by, &figure) << upper;
  }
  // The sequence follows help_place, not the table's row order.
  EXPECT_EQ(order_words_for_help(), "cpu, mysql_cpu, io, mysql_io, iops, ep, nproc, pmem");
}

// Sets the account's or the domain's own field of every figure but the
// quellor's shares to `value`, and that of `only` to `only_value`.
template <typename Figures>
void set_fields(Figures& figures, double value, const ReportFigure* only = nullptr, double only_value = 0) {
  // Going through the shared visitor means every figure that owns a field is set. The MySQL shares
  // own no field and stay at their defaults.
  visit_figure_fields(figures, [&](const ReportFigure& figure, auto& field) {
    const double v = &figure == only ? only_value : value;
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, double>) {
      field = v;
    } else {
      // A field with shares gets only its "all". The "mysql" share is fed from the quellor stats
      // in subject.
      field.all = v;
    }
    // Returning true keeps the visit going over every field.
    return true;
  });
}

// A saved user, its domain and its database usage whose figure `ranked` is
// `ranked_value` and every other `value`.
struct Subject {
  TopUser user;
  DbQuellorStats stats;
};
Subject subject(std::uint32_t id, const std::string& name, const ReportFigure& ranked, double ranked_value, double value) {
  Subject s;
  s.user.id = id;
  s.user.username = name;
  s.user.domain = name + ".example";
  s.user.reseller = "root";
  set_fields(s.user.usage, value, &ranked, ranked_value);
  set_fields(s.user.limit, 100);
  TopDomain domain;
  domain.id = id;
  domain.name = "shop." + name;
  set_fields(domain.usage, value, &ranked, ranked_value);
  set_fields(domain.limit, 100);
  s.user.domains.push_back(domain);
  // Only the MySQL rows have a quellor figure. They get the same ranked or plain value as the
  // account fields.
  for (const ReportFigure& figure : REPORT_FIGURES) {
    if (figure.quellor != nullptr) s.stats.*figure.quellor = &figure == &ranked ? ranked_value : value;
  }
  return s;
}

// For each figure: ranking by it puts first the user that is larger in it
// alone; the report document, the table and the OpenMetrics text show it
// for the user and, unless it is the quellor's, for the domain.
TEST(ReportFigures, EveryFigureRanksAndIsInEveryForm) {
  ::setenv("TZ", "UTC", 1);
  for (const ReportFigure& figure : REPORT_FIGURES) {
    const std::string word(figure.order_word);
    // low has 1 in the figure and 5 in every other, while high has 2 and 1. Ranking by any other
    // figure would put low first, so high coming first proves that this figure decided the order.
    Subject low = subject(1001, "low", figure, 1, 5);
    Subject high = subject(1002, "high", figure, 2, 1);
    SavedTopData saved;
    saved.timestamp = 1700000000;
    saved.users = {low.user, high.user};
    TopLookups lookups;
    lookups.quellor_status = {QuellorState::Enabled, std::nullopt, std::nullopt};
    // In mode "all", merge_quellor_figures would cap high's quellor figure of 2 by its account
    // figure of 1 and make it 1. Mode "none" leaves it at 2.
    lookups.quellor_mode = "none";
    lookups.usage = {{"low", low.stats}, {"high", high.stats}};
    TopCli cli;
    cli.order_by = word;
    cli.domains = true;
    const ReportOptions options = report_options(cli);
    const json::Value report = build_top_report(std::move(saved), lookups, options, Caller::superuser());

    const json::Value& first = report.find("users")->items()[0];
    EXPECT_EQ(first.find("username")->as_string(), "high") << word;
    EXPECT_EQ(number_of(figure_value(*first.find("usage"), figure)), 2) << word;
    const json::Value& domain = first.find("domains")->items()[0];
    // A MySQL figure has no domain field, so the domain's usage lacks it.
    EXPECT_EQ(number_of(figure_value(*domain.find("usage"), figure)), figure.mysql() ? std::nullopt : std::optional(2.0))
        << word;

    for (const bool wide : {false, true}) {
      const std::string table = render_top_table(report, {.order_by = options.order_by, .wide = wide, .now = 1700000000});
      // In both widths, the heading of the ranked column is its word followed by a star.
      EXPECT_NE(table.find(" " + word + "*"), std::string::npos) << word << "\n" << table;
    }
    const std::string metrics = render_top_openmetrics(report, 1700000000);
    for (const std::string subject : {"user", "domain"}) {
      const std::string family = "kvostats_" + subject + "_" + std::string(figure.metric);
      const std::string help = "# HELP " + family + " " + std::string(figure.what) + " of the " + subject + ",";
      // Domain families exist only for figures that have a domain field.
      const bool shown = subject == "user" || !figure.mysql();
      EXPECT_EQ(metrics.find(help) != std::string::npos, shown) << family << "\n" << metrics;
      // The sample carries the user labels, plus the domain's name and id for a domain family. Its
      // value is high's 2.
      EXPECT_EQ(metrics.find(family + "{user=\"high\",uid=\"1002\",reseller=\"root\"" +
                             (subject == "domain" ? ",domain=\"shop.high\",domain_id=\"1002\"" : "") + "} 2.0\n") !=
                    std::string::npos,
                shown)
          << family << "\n" << metrics;
    }
  }
}

}  // namespace
}  // namespace kvostats

/*
 * Holds the single table of report figures and everything derived from it: lookup by --order-by
 * word with a fallback, the --help lists ordered by each row's help place, the per-record list of
 * figures that own a field, and reading a figure out of a report document. The table is checked at
 * compile time, so a bad row fails the build. figure_fields probes a value-initialised record once
 * per record type and caches the result in a function-local static, which visit_figure_fields
 * walks for every user.
 */
#include "kvostats-cli/bin/novix_top/report_figures.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

#include "kvostats-core/base/utf8.h"
#include "kvostats-core/vornic.h"

namespace kvostats {
namespace {

// The two MySQL rows reuse the cpu and io account fields and have no domain field. Their ranking
// figure comes from the quellor's stats through `quellor`, and share() puts them under "mysql" in
// the same member.
constexpr ReportFigure FIGURES[] = {
    {.order_word = "cpu", .member = "cpu", .metric = "cpu", .what = "CPU usage", .main = true, .help_place = 0,
     .account = &TopUsage::cpu, .domain = &DomainMetrics::cpu, .key = 'c'},
    {.order_word = "pmem", .member = "mem", .metric = "memory", .what = "Physical memory", .main = true,
     .help_place = 7, .account = &TopUsage::mem, .domain = &DomainMetrics::mem, .bytes = true, .key = 'm'},
    {.order_word = "io", .member = "io", .metric = "io", .what = "I/O throughput", .main = true, .help_place = 2,
     .account = &TopUsage::io, .domain = &DomainMetrics::io, .key = 'i'},
    {.order_word = "iops", .member = "iops", .metric = "iops", .what = "I/O operations", .main = false,
     .help_place = 4, .account = &TopUsage::iops, .domain = &DomainMetrics::iops, .key = 'o'},
    {.order_word = "ep", .member = "ep", .metric = "entry_processes", .what = "Entry processes", .main = true,
     .help_place = 5, .account = &TopUsage::ep, .domain = &DomainMetrics::ep, .key = 'e'},
    {.order_word = "nproc", .member = "pno", .metric = "processes", .what = "Processes", .main = false,
     .help_place = 6, .account = &TopUsage::pno, .domain = &DomainMetrics::pno, .key = 'n'},
    {.order_word = "mysql_cpu", .member = "cpu", .metric = "mysql_cpu", .what = "MySQL CPU usage", .main = false,
     .help_place = 1, .account = &TopUsage::cpu, .quellor = &DbQuellorStats::cpu, .key = 'C'},
    {.order_word = "mysql_io", .member = "io", .metric = "mysql_io", .what = "MySQL I/O", .main = false,
     .help_place = 3, .account = &TopUsage::io, .quellor = &DbQuellorStats::io, .key = 'I'},
};

// Any text that names no figure ranks by this one.
constexpr std::string_view FALLBACK_ORDER_WORD = "cpu";

// Checks of the rows that a mistyped one would fail.
constexpr bool rows_are_consistent() {
  const std::size_t count = std::size(FIGURES);
  bool fallback_known = false;
  for (std::size_t i = 0; i < count; ++i) {
    const ReportFigure& f = FIGURES[i];
    // The fallback word must be one of the rows, which is what makes the dereference in
    // order_figure always valid.
    fallback_known = fallback_known || f.order_word == FALLBACK_ORDER_WORD;
    // A letter of its own; q quits the live table.
    if (f.key < 'A' || f.key > 'z' || f.key == 'q') return false;
    // The places in --help are 0 to count - 1, each once.
    if (f.help_place < 0 || static_cast<std::size_t>(f.help_place) >= count) return false;
    // Each row is compared with the rows before it, so any repeated order word, metric, help place
    // or key fails the build. Together with the range check, this makes the help places a
    // permutation of 0 to count - 1.
    for (std::size_t j = 0; j < i; ++j) {
      const ReportFigure& g = FIGURES[j];
      if (f.order_word == g.order_word || f.metric == g.metric || f.help_place == g.help_place || f.key == g.key) {
        return false;
      }
    }
    // A MySQL share lives in a field that has shares, and domains have none.
    const bool shared = std::holds_alternative<CpuUsage TopUsage::*>(f.account);
    if (f.mysql() && (!shared || !std::holds_alternative<std::monostate>(f.domain))) return false;
    // A domain's field has shares where the account's has.
    if (!f.mysql() && shared != std::holds_alternative<DomainScalar DomainMetrics::*>(f.domain)) return false;
  }
  return fallback_known;
}
// A row that breaks any of these checks stops compilation here.
static_assert(rows_are_consistent());
static_assert(std::size(FIGURES) <= MAX_FIGURES);

// The address of the field of `probe` that keeps `figure` on its own; null
// for a figure that lives inside another's field, or that the record lacks.
const void* own_field(const TopUsage& probe, const ReportFigure& figure) {
  // A MySQL row's account field is the same one its cpu or io row owns. Returning null keeps that
  // field from being listed twice.
  if (figure.mysql()) return nullptr;
  // Gives the address of the chosen member inside `probe`, whichever pointer-to-member type the
  // variant holds.
  return std::visit([&](auto field) -> const void* { return &(probe.*field); }, figure.account);
}
const void* own_field(const DomainMetrics& probe, const ReportFigure& figure) {
  return std::visit(
      [&](auto field) -> const void* {
        // A monostate means the row has no domain field, as for the MySQL rows.
        if constexpr (std::is_same_v<decltype(field), std::monostate>) {
          return nullptr;
        } else {
          return &(probe.*field);
        }
      },
      figure.domain);
}

}  // namespace

// constinit makes the span initialised at compile time, so other files' static initialisers can
// read it regardless of initialisation order.
constinit const std::span<const ReportFigure> REPORT_FIGURES = FIGURES;

const ReportFigure* named_order_figure(std::string_view text) {
  // The text is lower-cased but not trimmed: "CPU" finds cpu, while " io" names nothing.
  const std::string lowered = unicode_lower(text);
  for (const ReportFigure& figure : FIGURES) {
    if (figure.order_word == lowered) return &figure;
  }
  return nullptr;
}

const ReportFigure& order_figure(std::string_view text) {
  if (const ReportFigure* named = named_order_figure(text)) return *named;
  // rows_are_consistent has proved that the fallback word is in the table, so this lookup is never
  // null. For example, "ram" gives cpu.
  return *named_order_figure(FALLBACK_ORDER_WORD);
}

namespace {

std::vector<const ReportFigure*> figures_in_help_order() {
  std::vector<const ReportFigure*> listed;
  for (const ReportFigure& figure : FIGURES) listed.push_back(&figure);
  // Help places are unique, so the unstable sort still yields one order: cpu 0, mysql_cpu 1, io 2,
  // mysql_io 3, iops 4, ep 5, nproc 6, pmem 7.
  std::sort(listed.begin(), listed.end(), [](auto* a, auto* b) { return a->help_place < b->help_place; });
  return listed;
}

}  // namespace

std::string order_keys_for_help() {
  std::string keys;
  for (const ReportFigure* figure : figures_in_help_order()) {
    if (!keys.empty()) keys += ", ";
    // Each entry is key, space, word, giving "c cpu, C mysql_cpu, i io, ...".
    keys.append(1, figure->key).append(" ").append(figure->order_word);
  }
  return keys;
}

std::string order_words_for_help() {
  std::string words;
  for (const ReportFigure* figure : figures_in_help_order()) {
    if (!words.empty()) words += ", ";
    words += figure->order_word;
  }
  return words;
}

template <typename Figures>
std::span<const ReportFigure* const> figure_fields() {
  // Fields of one object compare by address in the order they are declared.
  static const std::vector<const ReportFigure*> fields = [] {
    // The probe exists only so that its members' addresses can be taken; its values are never
    // read.
    const Figures probe{};
    std::vector<const ReportFigure*> owners;
    for (const ReportFigure& figure : FIGURES) {
      if (own_field(probe, figure) != nullptr) owners.push_back(&figure);
    }
    std::sort(owners.begin(), owners.end(), [&probe](const ReportFigure* a, const ReportFigure* b) {
      // std::less gives a total order on pointers, and for members of one object that order
      // follows declaration order.
      return std::less<const void*>()(own_field(probe, *a), own_field(probe, *b));
    });
    return owners;
  }();
  return fields;
}
// The template is defined only in this file, so the two record types visit_figure_fields needs are
// instantiated explicitly.
template std::span<const ReportFigure* const> figure_fields<TopUsage>();
template std::span<const ReportFigure* const> figure_fields<DomainMetrics>();

const json::Value* figure_value(const json::Value& figures, const ReportFigure& figure) {
  const json::Value* value = figures.find(figure.member);
  // A plain number sits directly under its member, while a figure with shares is one level deeper.
  // For example, mysql_io reads ["io"]["mysql"] and io reads ["io"]["all"]. A missing member gives
  // nullptr either way.
  if (value == nullptr || figure.share().empty()) return value;
  return value->find(figure.share());
}

std::optional<double> number_of(const json::Value* value) {
  // The null written for a non-finite figure gives nothing here, and so does a string such as "-".
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->to_double();
}

bool report_has_mysql(const json::Value& report) {
  const json::Value* users = report.find("users");
  // A document without users has no MySQL figures.
  if (users == nullptr) return false;
  for (const json::Value& user : users->items()) {
    for (const char* side : {"usage", "limit"}) {
      const json::Value* figures = user.find(side);
      if (figures == nullptr) continue;
      for (const ReportFigure& figure : FIGURES) {
        // Any MySQL share that is present counts, even a "-" string. So limits written in mode
        // "all" are enough to make the report have MySQL.
        if (figure.mysql() && figure_value(*figures, figure) != nullptr) return true;
      }
    }
  }
  return false;
}

}  // namespace kvostats

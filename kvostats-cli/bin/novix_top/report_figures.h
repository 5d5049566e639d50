// The figures of a user's usage and limits, each named once for the whole of
// novix-top: the field of the saved records that keeps it (or, for the
// quellor's MySQL shares, the quellor's figure that ranks by it), its member
// in the documents, the --order-by word that ranks by it, and its words in
// --help, the table and the OpenMetrics text. The saved document's decoding,
// the selection, the report document and every form read this list, so a new
// figure is one row of the list (report_figures.cc) and its field in the
// saved records (saved_top.h).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "kvostats-cli/bin/novix_top/saved_top.h"
#include "kvostats-core/base/json_value.h"

namespace kvostats {

struct DbQuellorStats;

// Its members stand in the order a row reads, not in the order that packs
// them tightest: there are eight rows, made once.
struct ReportFigure {  // NOLINT(clang-analyzer-optin.performance.Padding)
  std::string_view order_word;  ///< the --order-by word; the table's heading
  std::string_view member;      ///< of a figures object (usage or limit) in the saved document and the report
  std::string_view metric;      ///< the OpenMetrics name after the prefix and "user_" or "domain_"
  std::string_view what;        ///< what the figure measures, capitalised, for the HELP line
  bool main;                    ///< in the table that fits 80 columns
  int help_place;               ///< the word's place in the list of --order-by words in --help
  /// The field of an account's usage and limits that keeps the figure: the
  /// number itself, or a figure with its MySQL share, whose "all" this is,
  /// or whose "mysql" when `quellor` is set.
  std::variant<double TopUsage::*, CpuUsage TopUsage::*> account;
  /// The field of a domain's usage and limits; none for the quellor's shares.
  std::variant<std::monostate, double DomainMetrics::*, DomainScalar DomainMetrics::*> domain = {};
  /// Only for a MySQL share: the quellor's figure of the database usage that
  /// ranks users by it.
  double DbQuellorStats::*quellor = nullptr;
  /// A count of bytes (memory), which the table writes short in steps of 1024.
  bool bytes = false;
  /// The key that sorts the live table by the figure, as top's letters do.
  char key = 0;

  /// The quellor's MySQL share, shown only when the report has it.
  constexpr bool mysql() const { return quellor != nullptr; }
  /// Within the member: "all" or "mysql" for a figure with a MySQL share, empty for a plain number.
  constexpr std::string_view share() const {
    if (std::holds_alternative<double TopUsage::*>(account)) return {};
    return mysql() ? "mysql" : "all";
  }
};

/// At most this many figures, so that a figures object can be built in
/// place: a report of thousands of users builds tens of thousands of them.
inline constexpr std::size_t MAX_FIGURES = 16;

/// Every figure, in the order of the table's columns and the OpenMetrics families.
extern const std::span<const ReportFigure> REPORT_FIGURES;

/// The figure that --order-by `text` ranks by, the text compared after
/// Unicode lower-casing; CPU for any text not known.
const ReportFigure& order_figure(std::string_view text);

/// The figure that --order-by `text` names, compared as order_figure does;
/// nullptr for a text that names none.
const ReportFigure* named_order_figure(std::string_view text);

/// The --order-by words as --help lists them: "cpu, mysql_cpu, ...".
std::string order_words_for_help();

/// The live table's keys and their figures in the same order: "c cpu, C mysql_cpu, ...".
std::string order_keys_for_help();

/// The figures that have a field of their own in a figures record (an
/// account's TopUsage or a domain's DomainMetrics), in the order the record
/// declares the fields: the order in which the decoder checks them. A
/// figure with a MySQL share owns the field; the quellor's share lives inside it.
template <typename Figures>
std::span<const ReportFigure* const> figure_fields();

namespace report_figures_detail {
inline const auto& field_of(const ReportFigure& figure, const TopUsage*) { return figure.account; }
inline const auto& field_of(const ReportFigure& figure, const DomainMetrics*) { return figure.domain; }
}  // namespace report_figures_detail

/// Calls `visit(figure, field)` for each field of `figures` (an account's
/// TopUsage or a domain's DomainMetrics) with the figure that owns it, in
/// the order of figure_fields; stops at the first that gives false. The
/// decoding of the saved document goes through here for every figure of
/// every user: a branch, not a call, tells the two kinds of field apart.
template <typename Figures, typename Visit>
  requires std::is_same_v<std::remove_const_t<Figures>, TopUsage> ||
           std::is_same_v<std::remove_const_t<Figures>, DomainMetrics>
bool visit_figure_fields(Figures& figures, Visit&& visit) {
  using Record = std::remove_const_t<Figures>;
  using Shares = std::conditional_t<std::is_same_v<Record, TopUsage>, CpuUsage, DomainScalar>;
  for (const ReportFigure* figure : figure_fields<Record>()) {
    const auto& field = report_figures_detail::field_of(*figure, static_cast<const Record*>(nullptr));
    if (const auto* number = std::get_if<double Record::*>(&field)) {
      if (!visit(*figure, figures.**number)) return false;
    } else if (const auto* shares = std::get_if<Shares Record::*>(&field)) {
      if (!visit(*figure, figures.**shares)) return false;
    }
  }
  return true;
}

/// The figure's value in a figures object of the document (a usage or a
/// limit, of a user or a domain), or nullptr when the object lacks it.
const json::Value* figure_value(const json::Value& figures, const ReportFigure& figure);

/// A number of the document as a double; nothing for any other value.
std::optional<double> number_of(const json::Value* value);

/// Whether any user of the report has a MySQL figure in its usage or limits.
bool report_has_mysql(const json::Value& report);

}  // namespace kvostats

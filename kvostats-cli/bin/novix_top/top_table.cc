#include "kvostats-cli/bin/novix_top/top_table.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "kvostats-cli/bin/novix_top/data_age.h"
#include "kvostats-cli/bin/novix_top/report_figures.h"
#include "kvostats-cli/bin/novix_top/scaled_number.h"
#include "kvostats-cli/common/local_time.h"
#include "kvostats-cli/common/terminal_safe_text.h"
#include "kvostats-core/base/json_writer.h"

namespace kvostats {
namespace {

using json::Value;

constexpr std::string_view BOLD = "\x1b[1m";
constexpr std::string_view YELLOW = "\x1b[33m";
constexpr std::string_view RED = "\x1b[1;31m";
constexpr std::string_view UNDERLINED = "\x1b[1;4m";
constexpr std::string_view RESET = "\x1b[0m";
constexpr std::string_view SORT_MARK = "*";
constexpr std::string_view NEAR_LIMIT_MARK = "!";
constexpr std::string_view GAP = "  ";
// Columns of the names in the table that fits 80 columns; --wide cuts none.
constexpr std::size_t USER_COLUMNS = 16;
constexpr std::size_t RESELLER_COLUMNS = 10;

// How close a figure is to its limit.
enum class Share { Low, High, Near };

struct Cell {
  std::string text;  ///< terminal-safe
  bool right = false;
  Share share = Share::Low;
  bool sorting = false;  ///< the heading of the column the rows are sorted by
};
using Row = std::vector<Cell>;

// A number as the document has it, without the ".0" that JSON gives a whole float.
std::string number_text(double d) {
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) {
    char buf[32];
    (void)std::snprintf(buf, sizeof buf, "%.0f", d);
    return buf;
  }
  std::string out;
  json::write_double(out, d);
  return out;
}

// Any value of the document as a cell shows it: numbers as above, texts as
// they are, anything else as its compact JSON.
std::string value_text(const Value* v) {
  if (v == nullptr) return "-";
  switch (v->kind()) {
    case json::Kind::UInt: return std::to_string(v->as_uint());
    case json::Kind::Int: return std::to_string(v->as_int());
    case json::Kind::Double: return number_text(v->as_double());
    case json::Kind::String: return escape_for_terminal(v->as_string());
    default: break;
  }
  std::string out;
  json::write(out, *v, json::Layout::Compact);
  return escape_for_terminal(out);
}

std::string_view text_member(const Value& object, std::string_view name) {
  const Value* v = object.find(name);
  return v != nullptr && v->is_string() ? v->as_string() : std::string_view();
}

// A figure's value: written short (three digits and a unit) so that the
// table fits 80 columns, or exact when every figure is asked for.
std::string figure_text(const Value* v, const ReportFigure& figure, bool exact) {
  const auto number = number_of(v);
  if (exact || !number) return value_text(v);
  return scaled_number(*number, figure.bytes ? ScaleBase::Binary : ScaleBase::Decimal);
}

// One figure beside its limit, when the limit is a positive number; the
// figure stands out from a share of its limit on.
Cell figure_cell(const Value& entry, const ReportFigure& figure, bool exact) {
  const Value* usage_object = entry.find("usage");
  const Value* limit_object = entry.find("limit");
  const Value* usage = usage_object != nullptr ? figure_value(*usage_object, figure) : nullptr;
  const Value* limit = limit_object != nullptr ? figure_value(*limit_object, figure) : nullptr;
  Cell cell{figure_text(usage, figure, exact), true, Share::Low};
  const auto limit_number = number_of(limit);
  if (!limit_number || !std::isfinite(*limit_number) || *limit_number <= 0) return cell;
  cell.text += "/" + figure_text(limit, figure, exact);
  const auto used = number_of(usage);
  if (used && *used >= NEAR_LIMIT_SHARE * *limit_number) {
    cell.share = Share::Near;
  } else if (used && *used >= HIGH_SHARE * *limit_number) {
    cell.share = Share::High;
  }
  return cell;
}

class Table {
 public:
  Table(const json::Value& report, const TableOptions& options) : report_(report), options_(options) {
    const bool mysql = report_has_mysql(report);
    for (const ReportFigure& figure : REPORT_FIGURES) {
      if (figure.mysql() && !mysql) continue;
      if (options.wide || figure.main || &figure == options.order_by) figures_.push_back(&figure);
    }
  }

  std::string render() {
    std::string out;
    data_lines(out);
    const Value* users = report_.find("users");
    if (users == nullptr || users->items().empty()) {
      out += "no users to show\n";
    } else {
      std::vector<Row> rows{heading()};
      for (const Value& user : users->items()) {
        rows.push_back(user_row(user));
        const Value* domains = user.find("domains");
        if (domains == nullptr) continue;
        for (const Value& domain : domains->items()) rows.push_back(domain_row(domain));
      }
      lay_out(out, rows, true);
    }
    resellers(out);
    return out;
  }

 private:
  void styled_line(std::string& out, std::string_view style, const std::string& text) const {
    if (options_.styled) {
      out.append(style).append(text).append(RESET);
    } else {
      out += text;
    }
    out += '\n';
  }

  // The data's time and age; a warning when the daemon seems to have stopped
  // writing it; the quellor's trouble, when the document reports one.
  void data_lines(std::string& out) const {
    const Value* stamp = report_.find("timestamp");
    const auto time = number_of(stamp);
    if (!time || !std::isfinite(*time) || std::fabs(*time) > 9e15) {
      out += "data of unknown time\n";
    } else {
      const double age = std::floor(options_.now - *time);
      std::string when = format_local_second(static_cast<std::int64_t>(std::floor(*time)));
      out += "data of " + (when.empty() ? number_text(*time) : when) + ", " + age_text(static_cast<std::int64_t>(age)) + " old\n";
      if (age > STALE_DATA_SECONDS) {
        styled_line(out, YELLOW,
                    "warning: the data is older than " + number_text(STALE_DATA_SECONDS) +
                        " s; the statistics daemon may have stopped updating it");
      }
    }
    const std::string_view warning = text_member(report_, "warning");
    if (!warning.empty()) {
      styled_line(out, YELLOW, "warning: MySQL quellor: " + escape_for_terminal(warning));
    }
  }

  Row heading() const {
    Row row{{"user"}, {"uid", true}, {"reseller"}};
    for (const ReportFigure* figure : figures_) {
      std::string text(figure->order_word);
      const bool sorting = figure == options_.order_by;
      if (sorting) text += SORT_MARK;
      row.push_back({text, true, Share::Low, sorting});
    }
    return row;
  }

  std::string name_cell(std::string_view text, std::size_t columns) const {
    const std::string safe = escape_for_terminal(text);
    return options_.wide ? safe : fit_terminal_columns(safe, columns);
  }

  Row user_row(const Value& user) const {
    Row row{{name_cell(text_member(user, "username"), USER_COLUMNS)},
            {value_text(user.find("id")), true},
            {name_cell(text_member(user, "reseller"), RESELLER_COLUMNS)}};
    for (const ReportFigure* figure : figures_) row.push_back(figure_cell(user, *figure, options_.wide));
    return row;
  }

  // A domain of the user above, indented under it; it has no MySQL share.
  Row domain_row(const Value& domain) const {
    const Value* name = domain.find("name");
    const std::string shown = name != nullptr && name->is_string() ? std::string(name->as_string()) : "(no name)";
    Row row{{"  " + name_cell(shown, USER_COLUMNS - 2)}, {value_text(domain.find("id")), true}, {""}};
    for (const ReportFigure* figure : figures_) {
      row.push_back(figure->mysql() ? Cell{"", true} : figure_cell(domain, *figure, options_.wide));
    }
    return row;
  }

  // The superuser's resellers, as the document has them: name, id and what
  // else an entry carries.
  void resellers(std::string& out) const {
    const Value* list = report_.find("resellers");
    if (list == nullptr || list->items().empty()) return;
    std::vector<Row> rows{{{"reseller"}, {"id", true}, {"details"}}};
    for (const Value& entry : list->items()) {
      if (!entry.is_object()) {
        rows.push_back({{"-"}, {"-", true}, {value_text(&entry)}});
        continue;
      }
      Value rest = entry;
      rest.erase("name");
      rest.erase("id");
      const Value* name = entry.find("name");
      rows.push_back({{name != nullptr ? value_text(name) : "-"},
                      {value_text(entry.find("id")), true},
                      {rest.members().empty() ? "" : value_text(&rest)}});
    }
    out += '\n';
    lay_out(out, rows, false);
  }

  // The escape that starts a cell, or none: the heading bold (the sorting
  // column's underlined), a figure red or yellow by its share of its limit.
  std::string_view cell_style(const Cell& cell, bool heading) const {
    if (!options_.styled) return {};
    if (heading) return cell.sorting ? UNDERLINED : BOLD;
    switch (cell.share) {
      case Share::Near: return RED;
      case Share::High: return YELLOW;
      case Share::Low: break;
    }
    return {};
  }

  // The rows in aligned columns; figures near their limit marked, and when
  // styled the legend of the marks above them.
  void lay_out(std::string& out, std::vector<Row>& rows, bool marks) const {
    if (marks && options_.styled) {
      out.append("legend: ").append(RED).append("red").append(RESET).append(" 90 % of a limit or more, ");
      out.append(YELLOW).append("yellow").append(RESET).append(" 75 % or more, ");
      out.append(UNDERLINED).append("*").append(RESET).append(" the sorting column\n");
    }
    std::vector<std::size_t> widths;
    for (Row& row : rows) {
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (marks && row[i].share == Share::Near && !options_.styled) row[i].text += NEAR_LIMIT_MARK;
        if (widths.size() <= i) widths.push_back(0);
        widths[i] = std::max(widths[i], terminal_columns(row[i].text));
      }
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
      std::string line;
      for (std::size_t i = 0; i < rows[r].size(); ++i) {
        const Cell& cell = rows[r][i];
        const std::string pad(widths[i] - terminal_columns(cell.text), ' ');
        const std::string_view style = cell_style(cell, r == 0);
        if (i > 0) line += GAP;
        if (cell.right) line += pad;
        line += style.empty() ? cell.text : std::string(style) + cell.text + std::string(RESET);
        if (!cell.right) line += pad;
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + '\n';
    }
  }

  const Value& report_;
  const TableOptions& options_;
  std::vector<const ReportFigure*> figures_;
};

}  // namespace

std::string render_top_table(const json::Value& report, const TableOptions& options) {
  return Table(report, options).render();
}

}  // namespace kvostats

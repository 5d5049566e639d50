#include "kvostats-cli/bin/novix_top/report_figures.h"

namespace kvostats {

const json::Value* figure_value(const json::Value& figures, const ReportFigure& figure) {
  const json::Value* value = figures.find(figure.member);
  if (value == nullptr || figure.share.empty()) return value;
  return value->find(figure.share);
}

std::optional<double> number_of(const json::Value* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->to_double();
}

bool report_has_mysql(const json::Value& report) {
  const json::Value* users = report.find("users");
  if (users == nullptr) return false;
  for (const json::Value& user : users->items()) {
    for (const char* side : {"usage", "limit"}) {
      const json::Value* figures = user.find(side);
      if (figures == nullptr) continue;
      for (const ReportFigure& figure : REPORT_FIGURES) {
        if (figure.mysql && figure_value(*figures, figure) != nullptr) return true;
      }
    }
  }
  return false;
}

}  // namespace kvostats

/*
 * Turns the report document from build_top_document into an OpenMetrics text exposition, reading
 * members by name and type rather than from the source structures. render_top_openmetrics writes
 * the daemon gauge, data time and age, and quellor state, then each figure's usage and limit per
 * user, each user's restricted flag, the limit ratio, and the same figures per domain, ending with
 * "# EOF". Figure and ratio families write their header only when they have a sample. Series with
 * a repeated label set are dropped, and each Series points into the report, so the report must
 * outlive them. openmetrics_daemon_down writes the shorter exposition for a stopped daemon.
 */
#include "kvostats-cli/bin/novix_top/top_openmetrics.h"

#include <cmath>
#include <set>
#include <vector>

#include "kvostats-cli/bin/novix_top/account_lookups.h"
#include "kvostats-cli/bin/novix_top/report_figures.h"
#include "kvostats-cli/common/openmetrics_label.h"
#include "kvostats-core/base/json_writer.h"

namespace kvostats {
namespace {

using json::Value;

// quellor_family writes its samples in this order, one per state, with 1 on the state the report
// names and 0 on the others.
constexpr std::string_view QUELLOR_STATES[] = {"enabled", "disabled", "error"};

// NaN and the infinities take OpenMetrics spellings, and other numbers are written by
// json::write_double, as in the JSON document.
std::string sample_value(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  std::string out;
  json::write_double(out, d);
  return out;
}

// Integer kinds are written exactly as digits, so an id above 2^53 does not pass through a double
// and round.
std::string sample_value(const Value& v) {
  if (v.kind() == json::Kind::UInt) return std::to_string(v.as_uint());
  if (v.kind() == json::Kind::Int) return std::to_string(v.as_int());
  return sample_value(v.to_double());
}

// Only the data time families set a unit ("seconds"); every figure family passes an empty one and
// gets no UNIT line.
struct Family {
  std::string name;  ///< with the prefix
  std::string help;
  std::string_view unit;  ///< empty when the figure's unit is not fixed
};

// TYPE, then UNIT when set, then HELP, each ahead of the family's samples.
void family_header(std::string& out, const Family& family) {
  out += "# TYPE " + family.name + " gauge\n";
  if (!family.unit.empty()) out += "# UNIT " + family.name + " " + std::string(family.unit) + "\n";
  out += "# HELP " + family.name + " " + family.help + "\n";
}

// An empty label string writes the bare name with no braces.
void sample(std::string& out, const Family& family, const std::string& labels, const std::string& value) {
  out += family.name;
  if (!labels.empty()) out += "{" + labels + "}";
  out += " " + value + "\n";
}

// One gauge without labels.
void single(std::string& out, const Family& family, const std::string& value) {
  family_header(out, family);
  sample(out, family, "", value);
}

// A missing or non-string member gives an empty string, so the label is still written, with an
// empty value.
std::string text_of(const Value& object, std::string_view name) {
  const Value* v = object.find(name);
  return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
}

// A shown user, or a domain of one: its labels and its entry in the document.
struct Series {
  std::string labels;
  const Value* entry;
};

// Labels are user, uid, then reseller. The reseller label is left out when it is empty or
// NOT_AVAILABLE, so the two cases give the same label set.
std::vector<Series> user_series(const Value& report) {
  std::vector<Series> series;
  std::set<std::string> seen;
  const Value* users = report.find("users");
  if (users == nullptr) return series;
  for (const Value& user : users->items()) {
    const Value* id = user.find("id");
    // A missing id leaves uid empty, and an unsigned id prints as plain digits through
    // sample_value.
    std::string labels = "user=\"" + openmetrics_label_value(text_of(user, "username")) + "\",uid=\"" +
                         (id != nullptr ? sample_value(*id) : std::string()) + "\"";
    const std::string reseller = text_of(user, "reseller");
    if (!reseller.empty() && reseller != NOT_AVAILABLE) {
      labels += ",reseller=\"" + openmetrics_label_value(reseller) + "\"";
    }
    // A scraper refuses an exposition that repeats a label set.
    if (seen.insert(labels).second) series.push_back({std::move(labels), &user});
  }
  // Returns an empty vector when the report has no "users" member, and then every per-user family
  // below writes nothing.
  return series;
}

// The domains of the shown users (only with --domains does the document have
// them), each labelled with its user's labels, its name and its id.
std::vector<Series> domain_series(const std::vector<Series>& users) {
  std::vector<Series> series;
  std::set<std::string> seen;
  for (const Series& user : users) {
    const Value* domains = user.entry->find("domains");
    if (domains == nullptr) continue;
    for (const Value& domain : domains->items()) {
      const Value* id = domain.find("id");
      std::string labels = user.labels + ",domain=\"" + openmetrics_label_value(text_of(domain, "name")) +
                           "\",domain_id=\"" + (id != nullptr ? sample_value(*id) : std::string()) + "\"";
      if (seen.insert(labels).second) series.push_back({std::move(labels), &domain});
    }
  }
  return series;
}

// The gauge of one figure of every series that has it, in usage or limits;
// `subject` is "user" or "domain".
void figure_family(std::string& out, const std::vector<Series>& series, std::string_view subject,
                   const ReportFigure& figure, bool limit) {
  // With limit set and subject "domain" the name is METRIC_PREFIX, then "domain_", the figure's
  // metric and "_limit".
  Family family{std::string(METRIC_PREFIX) + std::string(subject) + "_" + std::string(figure.metric) +
                    (limit ? "_limit" : ""),
                std::string(figure.what) + (limit ? " limit" : "") + " of the " + std::string(subject) +
                    ", in the unit of the statistics daemon's saved document",
                ""};
  std::string samples;
  for (const Series& s : series) {
    const Value* figures = s.entry->find(limit ? "limit" : "usage");
    // A series gets a sample only when the figure's value there is a number, and series without it
    // are skipped.
    const Value* value = figures != nullptr ? figure_value(*figures, figure) : nullptr;
    if (value != nullptr && value->is_number()) sample(samples, family, s.labels, sample_value(*value));
  }
  // A family with no samples writes nothing, not even its header.
  if (samples.empty()) return;
  family_header(out, family);
  out += samples;
}

// Each shown user's usage over its limit, one series per figure with a
// limit above 0, labelled by the figure's --order-by word: one family that an
// alert on "any limit" reads whole, unlike one family per figure, whose
// series share their labels and hide each other under `or`.
void limit_ratio_family(std::string& out, const std::vector<Series>& series) {
  // Has one series per user and figure, told apart by the resource label.
  const Family family{std::string(METRIC_PREFIX) + "user_limit_ratio",
                      "Usage over limit of each figure of the user that has a limit, unitless", ""};
  std::string samples;
  for (const Series& s : series) {
    const Value* usage = s.entry->find("usage");
    const Value* limit = s.entry->find("limit");
    if (usage == nullptr || limit == nullptr) continue;
    for (const ReportFigure& figure : REPORT_FIGURES) {
      const auto used = number_of(figure_value(*usage, figure));
      const auto most = number_of(figure_value(*limit, figure));
      // A limit of 0 counts as none, and the negated comparison also skips a NaN limit. With usage
      // 5 and limit 100 the sample is 0.05.
      if (!used || !most || !(*most > 0)) continue;
      sample(samples, family, s.labels + ",resource=\"" + std::string(figure.order_word) + "\"",
             sample_value(*used / *most));
    }
  }
  if (samples.empty()) return;
  family_header(out, family);
  out += samples;
}

// Written even when the report lacks the state, and then all three samples are 0. The mode is
// escaped as a label value, and the state is compared as given.
void quellor_family(std::string& out, const Value& report) {
  const Family family{std::string(METRIC_PREFIX) + "quellor_state",
                      "Whether the MySQL quellor is in this state (1) or not (0), with its mode", ""};
  family_header(out, family);
  const std::string state = text_of(report, "mySqlQuellor");
  const std::string mode = openmetrics_label_value(text_of(report, "mySqlQuellorMode"));
  for (const std::string_view name : QUELLOR_STATES) {
    sample(out, family, "state=\"" + std::string(name) + "\",mode=\"" + mode + "\"", name == state ? "1" : "0");
  }
}

Family daemon_up() {
  return {std::string(METRIC_PREFIX) + "daemon_up", "Whether the statistics daemon runs (1) or not (0)", ""};
}

// The time of the saved data and its age at `now`.
void data_time_families(std::string& out, double time, double now) {
  single(out, {std::string(METRIC_PREFIX) + "data_timestamp_seconds",
               "Time of the data the statistics daemon saved, seconds since the Unix epoch", "seconds"},
         sample_value(time));
  // The age is now minus the data time: with a time of 940 and now at 1000 it is 60.
  single(out, {std::string(METRIC_PREFIX) + "data_age_seconds", "Age of the data at the time of the report",
               "seconds"},
         sample_value(now - time));
}

}  // namespace

// now is the caller's report time and is used only for the data age.
std::string render_top_openmetrics(const json::Value& report, double now) {
  std::string out;
  single(out, daemon_up(), "1");
  const auto stamp = number_of(report.find("timestamp"));
  // A missing or non-numeric timestamp makes both the data time and its age NaN.
  data_time_families(out, stamp.value_or(std::nan("")), now);
  quellor_family(out, report);
  const std::vector<Series> series = user_series(report);
  for (const ReportFigure& figure : REPORT_FIGURES) {
    figure_family(out, series, "user", figure, false);
    figure_family(out, series, "user", figure, true);
  }
  const Family restricted{std::string(METRIC_PREFIX) + "user_restricted",
                          "Whether the MySQL quellor restricts the user (1) or not (0)", ""};
  // The header is written once there are users, and every user gets a sample, 0 when the flag is
  // missing or not a boolean.
  if (!series.empty()) family_header(out, restricted);
  for (const Series& s : series) {
    const Value* flag = s.entry->find("restricted");
    sample(out, restricted, s.labels, flag != nullptr && flag->is_bool() && flag->as_bool() ? "1" : "0");
  }
  limit_ratio_family(out, series);
  // Domain series come from the users already kept, so a dropped user's domains are not shown.
  const std::vector<Series> domains = domain_series(series);
  for (const ReportFigure& figure : REPORT_FIGURES) {
    figure_family(out, domains, "domain", figure, false);
    figure_family(out, domains, "domain", figure, true);
  }
  // OpenMetrics requires this line to end the exposition.
  out += "# EOF\n";
  return out;
}

// Without a data time only daemon_up 0 is written, with no time or age families.
std::string openmetrics_daemon_down(std::optional<double> data_time, double now) {
  std::string out;
  single(out, daemon_up(), "0");
  if (data_time) data_time_families(out, *data_time, now);
  out += "# EOF\n";
  return out;
}

}  // namespace kvostats

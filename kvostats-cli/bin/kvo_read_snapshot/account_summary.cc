/*
 * Builds a per-account summary from snapshot documents and writes it either as an aligned text
 * table or as a JSON document. summarize_accounts groups snapshots into incidents with
 * group_incidents and folds each incident into its account's counts, time bounds and longest
 * incident. It then joins the fault counts gathered separately by faults_hit_by_account and sorts
 * the accounts by snapshot count. The text path turns each summary into eight cells, drops a year
 * shared by every FIRST and LAST cell, fits the widths to SUMMARY_TABLE_COLUMNS, and writes lines
 * until an append fails. The JSON path moves each summary into an object inside the success
 * envelope.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/account_summary.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "kvostats-cli/bin/kvo_read_snapshot/fault_value.h"
#include "kvostats-cli/bin/kvo_read_snapshot/human_duration.h"
#include "kvostats-cli/bin/kvo_read_snapshot/incident_stats.h"
#include "kvostats-cli/bin/kvo_read_snapshot/result_envelope.h"
#include "kvostats-cli/common/local_time.h"
#include "kvostats-cli/common/terminal_safe_text.h"
#include "kvostats-core/base/account_db.h"
#include "kvostats-core/base/json_writer.h"

namespace kvostats {
namespace {

// True when `a` lasted less than `b`. The times come from the files, so a
// difference may not fit in 64 signed bits; compared as sign and magnitude
// it is exact.
bool shorter(const IncidentSummary& a, const IncidentSummary& b) {
  // The distance is taken in unsigned arithmetic, where wrap-around is defined. From INT64_MIN to
  // INT64_MAX it gives 2^64-1, which a signed difference would overflow.
  const auto magnitude = [](const IncidentSummary& s) {
    const auto from = static_cast<std::uint64_t>(s.from);
    const auto to = static_cast<std::uint64_t>(s.to);
    return s.to < s.from ? from - to : to - from;
  };
  const bool a_negative = a.to < a.from;
  const bool b_negative = b.to < b.from;
  // A span whose end lies before its start is shorter than any forward span. Among such spans the
  // larger magnitude is shorter, so -10 s is shorter than -3 s.
  if (a_negative != b_negative) return a_negative;
  return a_negative ? magnitude(a) > magnitude(b) : magnitude(a) < magnitude(b);
}

// The table's columns: heading, whether the cells are numbers (set right),
// and whether the column is narrowed to fit the table into its width.
struct Column {
  const char* heading;
  bool right;
  bool narrowed;
};
// This order fixes the cell order in Cells and in every line; FIRST_COLUMN and LAST_COLUMN must
// index the FIRST and LAST entries.
constexpr std::array<Column, 8> COLUMNS = {{{"USER", false, true},
                                            {"UID", true, false},
                                            {"INCS", true, false},
                                            {"SNAPS", true, false},
                                            {"FIRST", false, false},
                                            {"LAST", false, false},
                                            {"LONGEST", true, false},
                                            {"FAULTS", false, true}}};
constexpr std::size_t FIRST_COLUMN = 4;
constexpr std::size_t LAST_COLUMN = 5;
using Cells = std::array<std::string, COLUMNS.size()>;
using Widths = std::array<std::size_t, COLUMNS.size()>;

// A span in human units where it fits 64 signed bits, in seconds beyond.
std::string longest_text(const json::Value& seconds) {
  // A value that fits int64 is written in human units; otherwise the exact JSON number is written
  // with an "s" suffix.
  if (const auto exact = seconds.to_int64()) return human_duration(*exact);
  std::string text;
  json::write(text, seconds, json::Layout::Compact);
  return text + "s";
}

std::string faults_text(const std::vector<FaultSnapshots>& faults) {
  std::string text;
  for (const FaultSnapshots& fault : faults) {
    if (!text.empty()) text += ", ";
    text += escape_for_terminal(fault.name) + " " + std::to_string(fault.snapshots);
  }
  return text;
}

Cells cells_of(const AccountSummary& account) {
  const std::string uid = std::to_string(account.uid);
  // An account without a name shows its uid in the USER column as well.
  return {account.user ? escape_for_terminal(*account.user) : uid,
          uid,
          std::to_string(account.incidents),
          std::to_string(account.snapshots),
          format_local_minute(account.first),
          format_local_minute(account.last),
          longest_text(account.longest_incident),
          faults_text(account.faults)};
}

// Within one year the year says nothing: "2023-11-14 22:13" becomes "11-14 22:13".
void drop_shared_year(std::vector<Cells>& rows) {
  constexpr std::size_t YEAR = 5;  // "2023-"
  constexpr std::size_t LENGTH = 16;
  // rows is never empty here, because the caller returns earlier for an empty summary. The first
  // row's first five characters are the candidate year.
  const std::string year = rows.front()[FIRST_COLUMN].substr(0, YEAR);
  for (const Cells& row : rows) {
    for (const std::size_t column : {FIRST_COLUMN, LAST_COLUMN}) {
      // Any FIRST or LAST cell that is not 16 characters long, or whose prefix differs, leaves
      // every row untouched, so the year is dropped from all rows or from none.
      if (row[column].size() != LENGTH || row[column].compare(0, YEAR, year) != 0) return;
    }
  }
  for (Cells& row : rows) {
    for (const std::size_t column : {FIRST_COLUMN, LAST_COLUMN}) row[column].erase(0, YEAR);
  }
}

// The columns' widths: the widest cell of each, then the wider of the
// narrowed columns cut by one until the table fits (or they are down to
// their headings).
Widths fitted_widths(const std::vector<Cells>& rows) {
  Widths widths{};
  for (std::size_t i = 0; i < COLUMNS.size(); ++i) widths[i] = std::string_view(COLUMNS[i].heading).size();
  for (const Cells& row : rows) {
    for (std::size_t i = 0; i < COLUMNS.size(); ++i) widths[i] = std::max(widths[i], terminal_columns(row[i]));
  }
  // Eight columns have seven gaps of two blanks, so 14 columns are counted before any cell.
  std::size_t total = 2 * (COLUMNS.size() - 1);
  for (const std::size_t width : widths) total += width;
  // Each pass cuts one column from the wider narrowable column. Ties go to USER because the
  // comparison is strict, so with USER 30 and FAULTS 40, FAULTS shrinks to 30 and then the two
  // alternate.
  while (total > SUMMARY_TABLE_COLUMNS) {
    std::size_t widest = COLUMNS.size();
    for (std::size_t i = 0; i < COLUMNS.size(); ++i) {
      const bool room = COLUMNS[i].narrowed && widths[i] > std::string_view(COLUMNS[i].heading).size();
      if (room && (widest == COLUMNS.size() || widths[i] > widths[widest])) widest = i;
    }
    // Once both narrowable columns are down to their headings' widths, the table is left too wide
    // rather than looping forever.
    if (widest == COLUMNS.size()) break;
    --widths[widest];
    --total;
  }
  return widths;
}

// One line of the table: cells two blanks apart, cut and padded to the column
// widths (counted in terminal columns); no line ends in blanks.
std::string table_line(const Cells& cells, const Widths& widths) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // pad is the width left over after fitting, measured in terminal columns rather than bytes.
    const std::string cell = fit_terminal_columns(cells[i], widths[i]);
    const std::size_t pad = widths[i] - terminal_columns(cell);
    if (i > 0) line += "  ";
    if (COLUMNS[i].right) line.append(pad, ' ');
    line += cell;
    if (!COLUMNS[i].right && i + 1 < cells.size()) line.append(pad, ' ');
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

json::Value faults_list(std::vector<FaultSnapshots>&& faults) {
  std::vector<json::Value> items;
  items.reserve(faults.size());
  for (FaultSnapshots& fault : faults) {
    std::vector<json::Member> members;
    members.emplace_back("name", json::Value::string(fault.name));
    members.emplace_back("snapshots", json::Value::uinteger(fault.snapshots));
    items.push_back(json::Value::object(std::move(members)));
  }
  return json::Value::array(std::move(items));
}

json::Value account_object(AccountSummary&& account) {
  std::vector<json::Member> members;
  members.emplace_back("faults", faults_list(std::move(account.faults)));
  members.emplace_back("first", json::Value::integer(account.first));
  members.emplace_back("incidents", json::Value::uinteger(account.incidents));
  members.emplace_back("last", json::Value::integer(account.last));
  members.emplace_back("longest_incident", std::move(account.longest_incident));
  members.emplace_back("snapshots", json::Value::uinteger(account.snapshots));
  members.emplace_back("uid", json::Value::integer(account.uid));
  members.emplace_back("user", account.user ? json::Value::string(*account.user) : json::Value());
  return json::Value::object(std::move(members));
}

// The faults each account hit, a name counted once per snapshot even when
// the snapshot repeats it.
std::map<std::int64_t, std::vector<FaultSnapshots>> faults_hit_by_account(const SnapshotList& snapshots) {
  std::map<std::int64_t, std::map<std::string, std::size_t, std::less<>>> counts;
  for (const json::Value& doc : snapshots) {
    // A document that is not an object, or has no object-valued snap_faults, contributes nothing.
    const json::Value* faults = doc.is_object() ? doc.find("snap_faults") : nullptr;
    if (faults == nullptr || !faults->is_object()) continue;
    // A set makes each name count once per snapshot. The views point into doc, which outlives this
    // loop body.
    std::set<std::string_view> hit;
    for (const auto& member : faults->members()) {
      if (fault_hit(member.value)) hit.insert(member.key());
    }
    if (hit.empty()) continue;
    // The uid is taken through incident_of, so fault counts are keyed as the incident rows are.
    auto& account = counts[incident_of(doc).uid];
    for (const std::string_view name : hit) {
      auto at = account.find(name);
      // The transparent comparator lets find take a string_view; only a name not yet seen is
      // copied into a string.
      if (at == account.end()) at = account.emplace(std::string(name), 0).first;
      ++at->second;
    }
  }
  std::map<std::int64_t, std::vector<FaultSnapshots>> lists;
  for (auto& [uid, names] : counts) {
    std::vector<FaultSnapshots>& list = lists[uid];
    for (const auto& [name, count] : names) list.push_back({name, count});
    // The map gave name order; a stable sort keeps it among equal counts.
    std::stable_sort(list.begin(), list.end(),
                     [](const FaultSnapshots& a, const FaultSnapshots& b) { return a.snapshots > b.snapshots; });
  }
  return lists;
}

}  // namespace

std::optional<std::string> account_database_name(std::int64_t uid) {
  // Out-of-range uids are rejected before the cast to uint32, which would otherwise wrap them onto
  // another account.
  if (uid < 0 || uid > UINT32_MAX) return std::nullopt;
  const auto entry = account_by_uid(static_cast<std::uint32_t>(uid));
  if (!entry || !*entry) return std::nullopt;
  return (*entry)->name;
}

std::vector<AccountSummary> summarize_accounts(const SnapshotList& snapshots, const AccountNames& names) {
  const std::map<std::int64_t, std::vector<FaultSnapshots>> faults = faults_hit_by_account(snapshots);
  // Per account, its figures and the longest of its incidents so far.
  std::map<std::int64_t, std::pair<AccountSummary, IncidentSummary>> accounts;
  for (const Incident& incident : group_incidents(snapshots)) {
    IncidentSummary summary = summarize_incident(incident);
    const auto [earliest, latest] = std::minmax_element(incident.times.begin(), incident.times.end());
    auto [at, added] = accounts.try_emplace(incident.uid);
    auto& [account, longest] = at->second;
    account.uid = incident.uid;
    account.incidents += 1;
    account.snapshots += summary.snapshots;
    // A new entry takes the incident's bounds directly, because the default 0 would otherwise win
    // the min. Incidents spanning 500..900 and then 100..300 give first 100 and last 900.
    account.first = added ? *earliest : std::min(account.first, *earliest);
    account.last = added ? *latest : std::max(account.last, *latest);
    // Since shorter is strict, an equally long later incident does not replace the one kept.
    if (added || shorter(longest, summary)) longest = std::move(summary);
  }
  std::vector<AccountSummary> rows;
  rows.reserve(accounts.size());
  for (auto& [uid, entry] : accounts) {
    auto& [account, longest] = entry;
    // names is called once per account, after all incidents are folded in.
    account.user = names(uid);
    account.longest_incident = std::move(longest.duration);
    if (const auto hit = faults.find(uid); hit != faults.end()) account.faults = hit->second;
    rows.push_back(std::move(account));
  }
  // The map gave uid order; a stable sort keeps it among equal counts.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const AccountSummary& a, const AccountSummary& b) { return a.snapshots > b.snapshots; });
  return rows;
}

Result<void> write_account_summary_text(const SnapshotList& snapshots, OutputSink& sink,
                                        const AccountNames& names) {
  const std::vector<AccountSummary> accounts = summarize_accounts(snapshots, names);
  // An empty summary writes only this message, with no header or total line.
  if (accounts.empty()) return sink.write("No snapshots found.\n");
  std::vector<Cells> rows;
  rows.reserve(accounts.size());
  std::size_t incidents = 0;
  std::size_t total = 0;
  for (const AccountSummary& account : accounts) {
    rows.push_back(cells_of(account));
    incidents += account.incidents;
    total += account.snapshots;
  }
  // This runs before the widths are measured, so dropping the year also narrows FIRST and LAST.
  drop_shared_year(rows);
  const Widths widths = fitted_widths(rows);
  Cells heading;
  for (std::size_t i = 0; i < COLUMNS.size(); ++i) heading[i] = COLUMNS[i].heading;
  PieceWriter out = sink_pieces(sink);
  // Each append's result gates the next, so after a failed append the remaining lines and the
  // total are skipped. The returned result comes from out.finish().
  bool going = out.append(table_line(heading, widths));
  for (std::size_t i = 0; going && i < rows.size(); ++i) going = out.append(table_line(rows[i], widths));
  if (going) {
    out.append("Total: accounts " + std::to_string(accounts.size()) + ", incidents " + std::to_string(incidents) +
               ", snapshots " + std::to_string(total) + "\n");
  }
  return out.finish();
}

Result<void> write_account_summary_json(const SnapshotList& snapshots, OutputSink& sink,
                                        const AccountNames& names) {
  std::vector<json::Value> accounts;
  // Iterating the returned temporary by non-const reference lets each summary be moved into its
  // JSON object instead of copied.
  for (AccountSummary& account : summarize_accounts(snapshots, names)) {
    accounts.push_back(account_object(std::move(account)));
  }
  std::vector<json::Member> data;
  data.emplace_back("accounts", json::Value::array(std::move(accounts)));
  return write_json_document(sink, success_envelope(json::Value::object(std::move(data))), json::Layout::Pretty);
}

}  // namespace kvostats

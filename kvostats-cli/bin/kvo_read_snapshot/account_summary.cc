#include "kvostats-cli/bin/kvo_read_snapshot/account_summary.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "kvostats-cli/bin/kvo_read_snapshot/escape_control_chars.h"
#include "kvostats-cli/bin/kvo_read_snapshot/incident_stats.h"
#include "kvostats-cli/bin/kvo_read_snapshot/result_envelope.h"
#include "kvostats-cli/common/local_time.h"
#include "kvostats-core/base/account_db.h"
#include "kvostats-core/base/json_writer.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

// True when `a` lasted less than `b`. The times come from the files, so a
// difference may not fit in 64 signed bits; compared as sign and magnitude
// it is exact.
bool shorter(const IncidentSummary& a, const IncidentSummary& b) {
  const auto magnitude = [](const IncidentSummary& s) {
    const auto from = static_cast<std::uint64_t>(s.from);
    const auto to = static_cast<std::uint64_t>(s.to);
    return s.to < s.from ? from - to : to - from;
  };
  const bool a_negative = a.to < a.from;
  const bool b_negative = b.to < b.from;
  if (a_negative != b_negative) return a_negative;
  return a_negative ? magnitude(a) > magnitude(b) : magnitude(a) < magnitude(b);
}

// The table's columns: heading, and whether the cells are numbers (set right).
struct Column {
  const char* heading;
  bool right;
};
constexpr std::array<Column, 7> COLUMNS = {{{"USER", false},
                                            {"UID", true},
                                            {"INCIDENTS", true},
                                            {"SNAPSHOTS", true},
                                            {"FIRST", false},
                                            {"LAST", false},
                                            {"LONGEST", true}}};
using Cells = std::array<std::string, COLUMNS.size()>;

Cells cells_of(const AccountSummary& account) {
  std::string longest;
  json::write(longest, account.longest_incident, json::Layout::Compact);
  const std::string uid = std::to_string(account.uid);
  return {account.user ? escape_control_chars(*account.user) : uid,
          uid,
          std::to_string(account.incidents),
          std::to_string(account.snapshots),
          format_local_minute(account.first),
          format_local_minute(account.last),
          longest + "s"};
}

// One line of the table: cells two blanks apart, padded to the column widths
// (counted in characters); the last column is set right, so no line ends in blanks.
std::string table_line(const Cells& cells, const std::array<std::size_t, COLUMNS.size()>& widths) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::size_t pad = widths[i] - utf8_length(cells[i]);
    if (i > 0) line += "  ";
    if (COLUMNS[i].right) line.append(pad, ' ');
    line += cells[i];
    if (!COLUMNS[i].right && i + 1 < cells.size()) line.append(pad, ' ');
  }
  return line + "\n";
}

json::Value account_object(AccountSummary&& account) {
  std::vector<json::Member> members;
  members.emplace_back("first", json::Value::integer(account.first));
  members.emplace_back("incidents", json::Value::uinteger(account.incidents));
  members.emplace_back("last", json::Value::integer(account.last));
  members.emplace_back("longest_incident", std::move(account.longest_incident));
  members.emplace_back("snapshots", json::Value::uinteger(account.snapshots));
  members.emplace_back("uid", json::Value::integer(account.uid));
  members.emplace_back("user", account.user ? json::Value::string(*account.user) : json::Value());
  return json::Value::object(std::move(members));
}

}  // namespace

std::optional<std::string> account_database_name(std::int64_t uid) {
  if (uid < 0 || uid > UINT32_MAX) return std::nullopt;
  const auto entry = account_by_uid(static_cast<std::uint32_t>(uid));
  if (!entry || !*entry) return std::nullopt;
  return (*entry)->name;
}

std::vector<AccountSummary> summarize_accounts(const SnapshotList& snapshots, const AccountNames& names) {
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
    account.first = added ? *earliest : std::min(account.first, *earliest);
    account.last = added ? *latest : std::max(account.last, *latest);
    if (added || shorter(longest, summary)) longest = std::move(summary);
  }
  std::vector<AccountSummary> rows;
  rows.reserve(accounts.size());
  for (auto& [uid, entry] : accounts) {
    auto& [account, longest] = entry;
    account.user = names(uid);
    account.longest_incident = std::move(longest.duration);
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
  if (accounts.empty()) return sink.write("No snapshots found.\n");
  Cells heading;
  std::array<std::size_t, COLUMNS.size()> widths{};
  for (std::size_t i = 0; i < COLUMNS.size(); ++i) {
    heading[i] = COLUMNS[i].heading;
    widths[i] = heading[i].size();
  }
  std::vector<Cells> rows;
  rows.reserve(accounts.size());
  std::size_t incidents = 0;
  std::size_t total = 0;
  for (const AccountSummary& account : accounts) {
    rows.push_back(cells_of(account));
    for (std::size_t i = 0; i < COLUMNS.size(); ++i) widths[i] = std::max(widths[i], utf8_length(rows.back()[i]));
    incidents += account.incidents;
    total += account.snapshots;
  }
  PieceWriter out = sink_pieces(sink);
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
  for (AccountSummary& account : summarize_accounts(snapshots, names)) {
    accounts.push_back(account_object(std::move(account)));
  }
  std::vector<json::Member> data;
  data.emplace_back("accounts", json::Value::array(std::move(accounts)));
  return write_json_document(sink, success_envelope(json::Value::object(std::move(data))), json::Layout::Pretty);
}

}  // namespace kvostats

/*
 * Summarizes the accounts once and builds each account's label string once, then writes three
 * gauge families in turn, each header followed by its samples, and ends with "# EOF". The first
 * two families give one sample per account; the third gives one per fault an account hit. Every
 * family reuses the same label strings, so an account's series carry identical user and uid
 * labels. Accounts appear in the order summarize_accounts returns them.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/summary_openmetrics.h"

#include <string_view>
#include <vector>

#include "kvostats-cli/common/openmetrics_label.h"

namespace kvostats {
namespace {

void family_header(std::string& out, std::string_view name, std::string_view help) {
  out.append("# TYPE ").append(name).append(" gauge\n");
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
}

// One sample line, as name{labels} value; `labels` is already joined and escaped by the caller.
void sample(std::string& out, std::string_view name, const std::string& labels, std::size_t value) {
  out.append(name).append("{").append(labels).append("} ").append(std::to_string(value)).append("\n");
}

std::string account_labels(const AccountSummary& account) {
  // An account without a name gets user="" rather than losing the label, so every series has the
  // same label set.
  return "user=\"" + openmetrics_label_value(account.user.value_or("")) + "\",uid=\"" +
         std::to_string(account.uid) + "\"";
}

}  // namespace

std::string account_summary_openmetrics(const SnapshotList& snapshots, const AccountNames& names) {
  constexpr std::string_view SNAPSHOTS = "kvostats_account_snapshots";
  constexpr std::string_view INCIDENTS = "kvostats_account_incidents";
  constexpr std::string_view FAULT_SNAPSHOTS = "kvostats_account_fault_snapshots";
  // With no accounts the output is just the three TYPE/HELP pairs and "# EOF".
  const std::vector<AccountSummary> accounts = summarize_accounts(snapshots, names);
  std::vector<std::string> labels;
  labels.reserve(accounts.size());
  // Built once per account, in the same order as `accounts`, so labels[i] belongs to accounts[i]
  // in every loop below.
  for (const AccountSummary& account : accounts) labels.push_back(account_labels(account));
  std::string out;
  family_header(out, SNAPSHOTS, "Snapshots of the account in the range read.");
  for (std::size_t i = 0; i < accounts.size(); ++i) sample(out, SNAPSHOTS, labels[i], accounts[i].snapshots);
  family_header(out, INCIDENTS, "Incidents of the account with snapshots in the range read.");
  for (std::size_t i = 0; i < accounts.size(); ++i) sample(out, INCIDENTS, labels[i], accounts[i].incidents);
  family_header(out, FAULT_SNAPSHOTS, "Snapshots of the account in the range read in which the fault was hit.");
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    for (const FaultSnapshots& fault : accounts[i].faults) {
      // The fault label is appended after user and uid and escaped the same way as the user name.
      const std::string fault_labels = labels[i] + ",fault=\"" + openmetrics_label_value(fault.name) + "\"";
      sample(out, FAULT_SNAPSHOTS, fault_labels, fault.snapshots);
    }
  }
  // The terminator OpenMetrics requires at the end of an exposition; it is written even when there
  // are no samples.
  out += "# EOF\n";
  return out;
}

}  // namespace kvostats

// novix-top: the current top users of the server as one JSON document, for
// the superuser, a reseller or a plain user, each seeing only what is theirs.
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "kvostats-cli/bin/novix_top/account_lookups.h"
#include "kvostats-cli/bin/novix_top/caller.h"
#include "kvostats-cli/bin/novix_top/quellor_figures.h"
#include "kvostats-cli/bin/novix_top/quellor_marker.h"
#include "kvostats-cli/bin/novix_top/saved_top.h"
#include "kvostats-cli/bin/novix_top/service_status.h"
#include "kvostats-cli/bin/novix_top/status_document.h"
#include "kvostats-cli/bin/novix_top/top_cli.h"
#include "kvostats-cli/bin/novix_top/top_document.h"
#include "kvostats-cli/bin/novix_top/top_selection.h"
#include "kvostats-cli/common/run_output.h"
#include "kvostats-core/base/child_groups.h"
#include "kvostats-core/base/fd_io.h"
#include "kvostats-core/base/json_writer.h"
#include "kvostats-core/caller_identity.h"
#include "kvostats-core/config.h"
#include "kvostats-core/login_defs.h"
#include "kvostats-core/quellor_status.h"
#include "kvostats-core/system_users.h"
#include "kvostats-core/usage_cache.h"
#include "kvostats-core/vornic.h"
#include "kvostats-plugins/helper_paths.h"
#include "kvostats-plugins/kappix_client.h"
#include "kvostats-plugins/quellor_helper.h"

namespace kvostats {
namespace {

constexpr std::string_view NAMESPACE_REFUSAL =
    "Permission denied. Caller identity cannot be verified outside the initial user namespace.";

// Writes a whole document to standard output; a failed write fails the run.
int print(const std::string& document, int status) {
  if (auto written = write_all(STDOUT_FILENO, document); !written) return report_failure(os_error(written.error()));
  return status;
}

// A caller turned away: the status document the run prints before it ends
// with status 1.
struct Refusal {
  std::string document;
};

// Step 4: who calls, or why it is turned away.
std::variant<Caller, Refusal> decide_caller(const TopCli& cli) {
  const uid_t uid = ::getuid();
  const bool initial_namespace = in_initial_user_namespace();
  if (uid == 0 && initial_namespace) return Caller::superuser();
  if (!initial_namespace) return Refusal{status_document(NAMESPACE_REFUSAL, true)};
  Caller caller = Caller::user(user_name_for_uid(uid));
  // A caller without a valid name is refused every reseller: its placeholder
  // name must not match a reseller that happens to be called "unknown".
  if (cli.for_reseller && !caller.may_ask_about_reseller(*cli.for_reseller)) {
    return Refusal{status_document("Permission denied. Reseller can view information only about himself. "
                                   "Option --for-reseller=" + *cli.for_reseller + " is forbidden.",
                                   true)};
  }
  return caller;
}

// Step 11: every local account, for names the saved document lacks.
LocalAccounts local_accounts() {
  LocalAccounts accounts;
  for (SystemUser& user : list_system_users()) accounts.emplace(user.uid, std::move(user.name));
  return accounts;
}

// Step 12: the panel's domain and reseller of every remaining user, one helper run.
AccountInfoMap account_info(const std::vector<TopUser>& users) {
  AccountInfoMap info;
  if (users.empty()) return info;
  std::vector<std::int64_t> uids;
  uids.reserve(users.size());
  for (const TopUser& user : users) uids.push_back(user.id);
  auto found = lookup_users_by_uid(uids);
  if (!found) return info;
  const auto or_not_available = [](std::string text) {
    return text.empty() ? std::string(NOT_AVAILABLE) : std::move(text);
  };
  for (UserInfo& account : found->users) {
    if (account.uid < 0 || account.uid > UINT32_MAX) continue;  // no saved user has such an id
    info.insert_or_assign(static_cast<std::uint32_t>(account.uid),
                          AccountInfo{or_not_available(std::move(account.domain)),
                                      or_not_available(std::move(account.reseller))});
  }
  return info;
}

// Step 13: the panel's administrators, whom the superuser's report leaves out.
AdminSet admins(const Caller& caller) {
  if (!caller.is_superuser) return {};
  auto names = list_admins();
  if (!names) return {};
  return AdminSet(names->begin(), names->end());
}

// Step 14: the daemon's cache of database usage, refreshed from the monitor
// when the report shows MySQL figures.
UsageMap database_usage(bool show_mysql) {
  UsageMap usage = read_usage_cache();
  if (show_mysql) merge_live_usage(usage);
  return usage;
}

// Step 15: the users the caller may see.
UserScope user_scope(const Caller& caller, const TopCli& cli) {
  return make_user_scope(caller, cli.for_reseller,
                         [](std::string_view reseller) { return list_reseller_users(reseller); });
}

// Step 16: the quellor's limits of every user, one helper run, when the report
// shows MySQL figures.
QuellorLimitsMap quellor_limits(bool show_mysql, const std::vector<TopUser>& users, const LocalAccounts& local) {
  if (!show_mysql) return {};
  auto fetched = fetch_quellor_limits(limits_user_names(users, local));
  return fetched ? std::move(*fetched) : QuellorLimitsMap{};
}

int run(int argc, char** argv) {
  // 1. A reader of our output that goes away ends the run quietly.
  (void)std::signal(SIGPIPE, SIG_DFL);
  // A run ended early by a signal or an exit takes its running helpers with it.
  kill_child_groups_on_early_end();
  // 2. The command line.
  auto parsed = parse_top_cli(argc, argv);
  if (const auto* stop = std::get_if<CommandLineExit>(&parsed)) return end_command_line(*stop);
  const TopCli& cli = std::get<TopCli>(parsed);
  // 3. The report is JSON only.
  if (!cli.json) return report_failure(Error("--json flag is required"));
  // 4. Who calls, and whether it may see what it asks for.
  auto decided = decide_caller(cli);
  if (const auto* refusal = std::get_if<Refusal>(&decided)) return print(refusal->document, 1);
  const Caller& caller = std::get<Caller>(decided);
  // 5. Nothing to report while the daemon is not running.
  switch (check_service_status()) {
    case ServiceStatus::Running: break;
    case ServiceStatus::Stopped: return print(status_document("KVO Stats is stopped", false), 0);
    case ServiceStatus::DeadButLocked:
      return print(status_document("KVO Stats is dead but subsys locked", false), 0);
  }
  // 6. Superuser and reseller runs tell the quellor's tooling they looked.
  if (cli.for_reseller || caller.is_superuser) touch_quellor_marker();
  // 7. The quellor's status and mode, and so whether the report shows MySQL figures.
  const QuellorStatus quellor = detect_quellor_status(caller.is_superuser);
  const std::string mode = read_quellor_mode(QUELLOR_HELPER);
  const bool show_mysql = shows_quellor_figures(quellor.state, cli.hide_mysql);
  // 8. The daemon's saved document; only a malformed one ends the run.
  auto saved = load_saved_top();
  if (!saved) return report_failure(saved.error());
  // 9. The suite's configuration, or its defaults.
  const StatsConfig config = load_stats_config();
  // 10. Users outside the ordinary uid range.
  apply_uid_rule(saved->users, config, login_defs_uid_min(), login_defs_uid_max());
  // 11. Local accounts, for names the saved document lacks.
  const LocalAccounts local = local_accounts();
  // 12. and 13. What the panel knows: domains, resellers, administrators.
  const AccountInfoMap accounts = account_info(saved->users);
  const AdminSet admin_names = admins(caller);
  // 14. Database usage: the daemon's cache, refreshed from the monitor.
  const UsageMap usage = database_usage(show_mysql);
  // 15. Which users the caller may see.
  const UserScope scope = user_scope(caller, cli);
  // 16. Database limits, one helper run for all users.
  const QuellorLimitsMap limits = quellor_limits(show_mysql, saved->users, local);
  // 17. Order, filter and cut.
  sort_users(saved->users, order_by_from_text(cli.order_by), usage, local);
  std::vector<TopUser> shown = select_users(std::move(saved->users), {.cli = cli,
                                                                      .local_accounts = local,
                                                                      .accounts = accounts,
                                                                      .admins = admin_names,
                                                                      .scope = scope,
                                                                      .show_mysql = show_mysql,
                                                                      .quellor_mode = mode,
                                                                      .usage = usage,
                                                                      .limits = limits});
  // 18. The report.
  const json::Value report = build_top_document(std::move(shown), std::move(saved->resellers),
                                                {.cli = cli,
                                                 .caller = caller,
                                                 .local_accounts = local,
                                                 .quellor_status = quellor,
                                                 .quellor_mode = mode,
                                                 .timestamp = saved->timestamp});
  return print(json::document(report, json::Layout::Pretty), 0);
}

}  // namespace
}  // namespace kvostats

int main(int argc, char** argv) { return kvostats::run_guarded(kvostats::run, argc, argv); }

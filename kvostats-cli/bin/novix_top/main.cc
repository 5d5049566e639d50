// novix-top: the current top users of the server as one JSON document (or a
// table, or an OpenMetrics exposition), for the superuser, a reseller or a
// plain user, each seeing only what is theirs; with --live, the table redrawn
// at a terminal, each frame one whole look at the server.
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kvostats-cli/bin/novix_top/account_lookups.h"
#include "kvostats-cli/bin/novix_top/caller.h"
#include "kvostats-cli/bin/novix_top/live_screen.h"
#include "kvostats-cli/bin/novix_top/quellor_figures.h"
#include "kvostats-cli/bin/novix_top/quellor_marker.h"
#include "kvostats-cli/bin/novix_top/report_figures.h"
#include "kvostats-cli/bin/novix_top/report_options.h"
#include "kvostats-cli/bin/novix_top/report_output.h"
#include "kvostats-cli/bin/novix_top/saved_top.h"
#include "kvostats-cli/bin/novix_top/service_status.h"
#include "kvostats-cli/bin/novix_top/status_document.h"
#include "kvostats-cli/bin/novix_top/top_cli.h"
#include "kvostats-cli/bin/novix_top/top_openmetrics.h"
#include "kvostats-cli/bin/novix_top/top_report.h"
#include "kvostats-cli/bin/novix_top/top_selection.h"
#include "kvostats-cli/common/run_output.h"
#include "kvostats-cli/common/terminal_safe_text.h"
#include "kvostats-core/base/background_task.h"
#include "kvostats-core/base/child_groups.h"
#include "kvostats-core/base/fd_io.h"
#include "kvostats-core/base/json_writer.h"
#include "kvostats-core/base/kept_until_exit.h"
#include "kvostats-core/base/optional_lookup.h"
#include "kvostats-core/base/utf8.h"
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

// The exit status of a table run that found the daemon not running, as
// `systemctl is-active` answers for a unit that is not active.
constexpr int DAEMON_NOT_RUNNING_STATUS = 3;

// Writes the report where the command line sends it; a failed write fails the run.
int deliver(const TopCli& cli, const std::string& text, int status) {
  if (auto delivered = deliver_report(cli.output, text, cli.report_format()); !delivered) {
    return report_failure(delivered.error());
  }
  return status;
}

// A caller turned away, and why; the run ends with status 1.
struct Refusal {
  std::string message;
};

// JSON callers get the status document on standard output; the other forms
// say it on standard error, leaving any --output file as it was.
int end_refused(const TopCli& cli, const Refusal& refusal) {
  if (cli.report_format() == ReportFormat::Json) return print(status_document(refusal.message, true), 1);
  return report_failure(Error(refusal.message));
}

// The daemon is not running: a status document for JSON, the message and
// status 3 for a table, and for a scraper an exposition that says so, with
// the time of the last data, which keeps ageing meanwhile.
int end_daemon_not_running(const TopCli& cli, std::string_view state) {
  switch (cli.report_format()) {
    case ReportFormat::Table: report_failure(Error(std::string(state))); return DAEMON_NOT_RUNNING_STATUS;
    case ReportFormat::OpenMetrics: return deliver(cli, openmetrics_daemon_down(read_saved_time(), current_time()), 0);
    case ReportFormat::Json: break;
  }
  return deliver(cli, status_document(state, false), 0);
}

// Who calls, or why it is turned away: no caller outside the initial user
// namespace can be identified, and only the superuser may ask about a
// reseller other than itself.
std::variant<Caller, Refusal> decide_caller(const TopCli& cli) {
  const uid_t uid = ::getuid();
  const bool initial_namespace = in_initial_user_namespace();
  if (uid == 0 && initial_namespace) return Caller::superuser();
  if (!initial_namespace) return Refusal{std::string(NAMESPACE_REFUSAL)};
  Caller caller = Caller::user(user_name_for_uid(uid));
  // A caller without a valid name is refused every reseller: its placeholder
  // name must not match a reseller that happens to be called "unknown".
  if (cli.for_reseller && !caller.may_ask_about_reseller(*cli.for_reseller)) {
    return Refusal{"Permission denied. Reseller can view information only about himself. "
                   "Option --for-reseller=" + utf8_lossy(*cli.for_reseller) + " is forbidden."};
  }
  return caller;
}

// Every local account, for the names the saved document lacks. One thread
// alone walks the account database.
LocalAccounts local_accounts() {
  LocalAccounts accounts;
  for (SystemUser& user : list_system_users()) accounts.emplace(user.uid, std::move(user.name));
  return accounts;
}

std::vector<std::int64_t> uids_of(const std::vector<TopUser>& users) {
  std::vector<std::int64_t> uids;
  uids.reserve(users.size());
  for (const TopUser& user : users) uids.push_back(user.id);
  return uids;
}

// The panel's domain and reseller of every user the uid rule kept, one helper run.
AccountInfoMap account_info(const std::vector<std::int64_t>& uids) {
  AccountInfoMap info;
  if (uids.empty()) return info;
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

// The panel's administrators, whom the superuser's report leaves out.
AdminSet admins() {
  auto names = list_admins();
  if (!names) return {};
  return AdminSet(names->begin(), names->end());
}

// The quellor's database limits of the named users, one helper run; none
// when the helper fails.
QuellorLimitsMap quellor_limits(const std::vector<std::string>& names) {
  auto fetched = fetch_quellor_limits(names);
  return fetched ? std::move(*fetched) : QuellorLimitsMap{};
}

// The daemon is not running; `state` says how.
struct DaemonDown {
  std::string_view state;
};

// What one look at the server gives: the report, the daemon found not
// running, or the failure that ended the look.
using Look = std::variant<json::Value, DaemonDown, Error>;

// What a run does between deciding the caller and printing: the report of
// what `caller` may see. Every lookup through a helper or a tool runs on a
// thread of its own from the moment what it needs is known; the look takes
// each answer when it needs it, and all of them before it builds the report.
// A lookup still running when the look ends early is waited for. With
// `once`, the data read stays until the process ends, for a run that ends
// right after it.
Look look_at_server(const TopCli& cli, const ReportOptions& options, const Caller& caller, bool once) {
  // Nothing to report while the daemon is not running.
  switch (check_service_status()) {
    case ServiceStatus::Running: break;
    case ServiceStatus::Stopped: return DaemonDown{"KVO Stats is stopped"};
    case ServiceStatus::DeadButLocked: return DaemonDown{"KVO Stats is dead but subsys locked"};
  }
  // Superuser and reseller runs tell the quellor's tooling they looked.
  if (cli.for_reseller || caller.is_superuser) touch_quellor_marker();
  // The quellor's status, which decides whether the report shows MySQL
  // figures, and its mode.
  BackgroundTask<QuellorStatus> quellor_task([&caller] { return detect_quellor_status(caller.is_superuser); });
  BackgroundTask<std::string> mode_task([] { return fetch_quellor_mode(QUELLOR_HELPER); });
  // The daemon's saved document; only a malformed one ends the run.
  // Meanwhile the local accounts, for names the saved document lacks, and
  // the daemon's cache of database usage are read.
  BackgroundTask<LocalAccounts> local_task(local_accounts);
  BackgroundTask<UsageMap> usage_task([] { return read_usage_cache(); });
  auto saved = read_saved_top();
  if (!saved) return saved.error();
  // The suite's configuration, or its defaults.
  const StatsConfig config = read_stats_config();
  // Users outside the ordinary uid range.
  apply_uid_rule(saved->users, config, login_defs_uid_min(), login_defs_uid_max());
  // What the panel knows: domains and resellers, administrators, and the
  // users of the reseller asked about.
  OptionalLookup<AccountInfoMap> accounts_task(!saved->users.empty(),
                                               [uids = uids_of(saved->users)] { return account_info(uids); });
  OptionalLookup<AdminSet> admins_task(caller.is_superuser, [] { return admins(); });
  OptionalLookup<Result<std::vector<std::string>>> reseller_task(
      cli.for_reseller && (caller.is_superuser || caller.name_known),
      [&cli] { return list_reseller_users(*cli.for_reseller); });
  // The local accounts and the database usage cache.
  TopLookups lookups;
  lookups.local_accounts = local_task.get();
  lookups.usage = usage_task.get();
  // The quellor's answer decides whether its limits and the monitor's
  // live figures are asked.
  lookups.quellor_status = quellor_task.get();
  const bool show_mysql = shows_quellor_figures(lookups.quellor_status.state, cli.hide_mysql);
  // Database limits, one helper run for all users, while the monitor
  // refreshes the usage.
  OptionalLookup<QuellorLimitsMap> limits_task(
      show_mysql,
      [names = show_mysql ? limits_user_names(saved->users, lookups.local_accounts) : std::vector<std::string>{}] {
        return quellor_limits(names);
      });
  if (show_mysql) merge_live_usage(lookups.usage);
  // The remaining answers: the reseller's users, the panel's records and
  // administrators, the quellor's limits and mode.
  lookups.reseller_users = reseller_task.get();
  lookups.account_info = accounts_task.get();
  lookups.admins = admins_task.get();
  lookups.limits = limits_task.get();
  lookups.quellor_mode = mode_task.get();
  // The users the caller may see, ordered, filtered and cut: the report.
  json::Value report = build_top_report(std::move(*saved), lookups, options, caller);
  // Thousands of records of many small blocks each: the operating system
  // takes them back at once when the run ends.
  if (once) keep_until_exit(std::move(*saved), std::move(lookups));
  return report;
}

// The first line of a live frame: what the keys do.
std::string live_keys_line() { return "novix-top --live: q quits; keys sort by " + order_keys_for_help() + "\n"; }

// One frame of the live table: a fresh look at the server, sorted as the
// keys last asked; a daemon not running or a failure is said in the frame.
std::string live_frame(const TopCli& cli, const ReportOptions& options, const Caller& caller, bool styled,
                       const LiveFrame& frame) {
  ReportOptions asked = options;
  asked.order_by = &order_figure(frame.order_word);
  std::string text = live_keys_line();
  const Look look = look_at_server(cli, asked, caller, false);
  if (const auto* down = std::get_if<DaemonDown>(&look)) return text + std::string(down->state) + "\n";
  if (const auto* error = std::get_if<Error>(&look)) return text + "Error: " + escape_for_terminal(error->one_line()) + "\n";
  return text + report_text(asked, std::get<json::Value>(look), current_time(), styled);
}

// The keys of the live table, one per figure.
std::vector<LiveKey> live_keys() {
  std::vector<LiveKey> keys;
  for (const ReportFigure& figure : REPORT_FIGURES) keys.push_back({figure.key, figure.order_word});
  return keys;
}

// The live table until q or a signal; a signal then ends the process as it
// would have without the screen.
int run_live(const TopCli& cli, const ReportOptions& options, const Caller& caller) {
  const bool styled = colours_allowed();
  LiveOptions live;
  live.keys = live_keys();
  live.order_word = options.order_by->order_word;
  const auto ended = run_live_screen(live, [&](const LiveFrame& frame) {
    return live_frame(cli, options, caller, styled, frame);
  });
  if (!ended) {
    if (ended.error().no_terminal) return end_command_line(top_usage_error(std::string(LIVE_NO_TERMINAL)));
    return report_failure(ended.error().error);
  }
  if (ended->cause == LiveEnd::Cause::Signal) {
    (void)std::raise(ended->signal);
    return 128 + ended->signal;
  }
  return 0;
}

int run(int argc, char** argv) {
  // A reader of our output that goes away ends the run quietly.
  (void)std::signal(SIGPIPE, SIG_DFL);
  // A run ended early by a signal or an exit takes its running helpers with it.
  kill_child_groups_on_early_end();
  // The command line, and what it asks of the report.
  auto parsed = parse_top_cli(argc, argv);
  if (const auto* stop = std::get_if<CommandLineExit>(&parsed)) return end_command_line(*stop);
  const TopCli& cli = std::get<TopCli>(parsed);
  const ReportOptions options = report_options(cli);
  // A report must be asked for, by --json, --format or --live; the live
  // table needs a terminal to draw on and read keys from.
  if (!cli.report_asked()) return report_failure(Error("--json flag is required"));
  if (cli.live && (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1)) {
    return end_command_line(top_usage_error(std::string(LIVE_NO_TERMINAL)));
  }
  // Who calls, and whether it may see what it asks for.
  auto decided = decide_caller(cli);
  if (const auto* refusal = std::get_if<Refusal>(&decided)) return end_refused(cli, *refusal);
  const Caller& caller = std::get<Caller>(decided);
  if (cli.live) return run_live(cli, options, caller);
  // The report, from one look at the server.
  const Look look = look_at_server(cli, options, caller, true);
  if (const auto* down = std::get_if<DaemonDown>(&look)) return end_daemon_not_running(cli, down->state);
  if (const auto* error = std::get_if<Error>(&look)) return report_failure(*error);
  // The report, printed.
  return deliver(cli, report_text(options, std::get<json::Value>(look), current_time(),
                                  report_goes_to_styled_terminal(cli)),
                 0);
}

}  // namespace
}  // namespace kvostats

int main(int argc, char** argv) { return kvostats::run_guarded(kvostats::run, argc, argv); }

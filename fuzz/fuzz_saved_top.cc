// The daemon's saved top document, arbitrary bytes. Properties: a refusal
// names its line and column; what the decoder accepts is one JSON text; a document the decoder accepts, written back
// with every record member, decodes to the same records; and the report built from it (uid rule, ordering, selection, the
// quellor's figures, printing) is one valid JSON document, for the superuser
// and for a reseller alike.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_json_value.h"
#include "fuzz/fuzz_support.h"
#include "kvostats-cli/bin/novix_top/report_options.h"
#include "kvostats-cli/bin/novix_top/saved_top.h"
#include "kvostats-cli/bin/novix_top/top_cli.h"
#include "kvostats-cli/bin/novix_top/top_report.h"
#include "kvostats-cli/bin/novix_top/top_selection.h"
#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/json_writer.h"

namespace kvostats::fuzz {
namespace {

using json::Member;
using json::Value;

// Builds a user's usage or limit figures; the cpu and io shares carry "all" as a number and
// "mysql" as the value already held, so that value goes out untouched and `same` compares it with
// `same_value`.
Value figures(const TopUsage& u) {
  const auto share = [](const CpuUsage& c) {
    return Value::object({Member("all", Value::number(c.all)), Member("mysql", c.mysql)});
  };
  return Value::object({Member("cpu", share(u.cpu)), Member("io", share(u.io)), Member("iops", Value::number(u.iops)),
                        Member("ep", Value::number(u.ep)), Member("mem", Value::number(u.mem)),
                        Member("pno", Value::number(u.pno))});
}

// Domain figures differ from user figures: their cpu and io carry only "all", with no mysql share.
Value figures(const DomainMetrics& m) {
  const auto scalar = [](const DomainScalar& s) { return Value::object({Member("all", Value::number(s.all))}); };
  return Value::object({Member("cpu", scalar(m.cpu)), Member("io", scalar(m.io)), Member("iops", Value::number(m.iops)),
                        Member("ep", Value::number(m.ep)), Member("mem", Value::number(m.mem)),
                        Member("pno", Value::number(m.pno))});
}

// A domain without a name writes a null "name", so an absent name stays absent through the round
// trip.
Value domain_value(const TopDomain& d) {
  return Value::object({Member("id", Value::uinteger(d.id)),
                        Member("name", d.name ? Value::string(*d.name) : Value()),
                        Member("docroot", Value::string(d.docroot)), Member("usage", figures(d.usage)),
                        Member("limit", figures(d.limit))});
}

Value user_value(const TopUser& u) {
  std::vector<Value> domains;
  for (const TopDomain& d : u.domains) domains.push_back(domain_value(d));
  // Left as the default value, which is written as null when the user has no restriction.
  Value restriction;
  if (u.restriction) {
    restriction = Value::object({Member("reason", Value::string(u.restriction->reason)),
                                 Member("time", Value::integer(u.restriction->time))});
  }
  return Value::object({Member("id", Value::uinteger(u.id)), Member("username", Value::string(u.username)),
                        Member("domain", Value::string(u.domain)), Member("reseller", Value::string(u.reseller)),
                        Member("usage", figures(u.usage)), Member("limit", figures(u.limit)),
                        Member("restricted", Value::boolean(u.restricted)), Member("restriction", std::move(restriction)),
                        Member("domains", Value::array(std::move(domains)))});
}

// The whole document with every member the records hold.
std::string write_saved_top(const SavedTopData& data) {
  std::vector<Value> users;
  for (const TopUser& u : data.users) users.push_back(user_value(u));
  // Reseller entries are held as JSON values already, so they are copied out as they are.
  std::vector<Value> resellers = data.resellers;
  return json::document(Value::object({Member("timestamp", Value::number(data.timestamp)),
                                       Member("users", Value::array(std::move(users))),
                                       Member("resellers", Value::array(std::move(resellers)))}),
                        json::Layout::Pretty);
}

// Compares bit for bit, so 0.0 and -0.0 count as different, and a NaN equals only a NaN with the
// same bits.
bool same_double(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// The mysql shares are JSON values, compared exactly with `same_value`; the other figures are
// doubles compared bit for bit.
bool same(const TopUsage& a, const TopUsage& b) {
  return same_double(a.cpu.all, b.cpu.all) && same_value(a.cpu.mysql, b.cpu.mysql) &&
         same_double(a.io.all, b.io.all) && same_value(a.io.mysql, b.io.mysql) && same_double(a.iops, b.iops) &&
         same_double(a.ep, b.ep) && same_double(a.mem, b.mem) && same_double(a.pno, b.pno);
}

bool same(const DomainMetrics& a, const DomainMetrics& b) {
  return same_double(a.cpu.all, b.cpu.all) && same_double(a.io.all, b.io.all) && same_double(a.iops, b.iops) &&
         same_double(a.ep, b.ep) && same_double(a.mem, b.mem) && same_double(a.pno, b.pno);
}

// Domain names are optionals, so a missing name equals only another missing name.
bool same(const TopDomain& a, const TopDomain& b) {
  return a.id == b.id && a.name == b.name && a.docroot == b.docroot && same(a.usage, b.usage) &&
         same(a.limit, b.limit);
}

bool same(const TopUser& a, const TopUser& b) {
  // Two restrictions match when both are absent, or both are present with the same reason and
  // time.
  const bool same_restriction =
      a.restriction.has_value() == b.restriction.has_value() &&
      (!a.restriction || (a.restriction->reason == b.restriction->reason && a.restriction->time == b.restriction->time));
  if (!(a.id == b.id && a.username == b.username && a.domain == b.domain && a.reseller == b.reseller &&
        same(a.usage, b.usage) && same(a.limit, b.limit) && a.restricted == b.restricted && same_restriction &&
        a.domains.size() == b.domains.size())) {
    return false;
  }
  // Domains are compared by position, so the writer must keep their order.
  for (std::size_t i = 0; i < a.domains.size(); ++i) {
    if (!same(a.domains[i], b.domains[i])) return false;
  }
  return true;
}

// Users and resellers are compared in order and must have the same counts; the timestamp must
// match to the bit.
bool same(const SavedTopData& a, const SavedTopData& b) {
  if (!same_double(a.timestamp, b.timestamp) || a.users.size() != b.users.size() ||
      a.resellers.size() != b.resellers.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.users.size(); ++i) {
    if (!same(a.users[i], b.users[i])) return false;
  }
  for (std::size_t i = 0; i < a.resellers.size(); ++i) {
    if (!same_value(a.resellers[i], b.resellers[i])) return false;
  }
  return true;
}

// The report of `data` as `caller` sees it; it must read back as JSON.
void check_report(SavedTopData data, const Caller& caller, std::uint8_t choices) {
  // Indexed by bits 2 to 4 of `choices`; bit 4 also picks the quellor mode below, so the two
  // choices are not independent.
  static const char* const ORDERS[] = {"cpu", "mysql_cpu", "IO", "mysql_io", "iops", "ep", "nproc", "pmem"};
  TopCli cli;
  cli.json = true;
  cli.hide_mysql = (choices & 1) != 0;
  cli.domains = (choices & 2) != 0;
  // Bits 5 to 7 give a maximum from 0 to 7; for example, choices 0xA6 gives domains on, mysql
  // shown, order "mysql_cpu", max 5 and quellor mode "none".
  cli.max = choices >> 5;
  cli.order_by = ORDERS[(choices >> 2) % 8];
  // A caller who is not the superuser sees the report for their own reseller name.
  if (!caller.is_superuser) cli.for_reseller = caller.name;
  TopLookups lookups;
  // Fixed lookups for uids 1000 and 1001; decoded users with other uids find no local account
  // here.
  lookups.local_accounts = {{1000, "alice"}, {1001, "bob"}};
  lookups.account_info = {{1000, {"alice.example", "bob"}}};
  lookups.admins = {"admin"};
  lookups.reseller_users = std::vector<std::string>{"alice"};
  lookups.quellor_status = {QuellorState::Enabled, "brol error: %(output)s", Value::empty_object()};
  lookups.quellor_mode = (choices & 16) != 0 ? "all" : "none";
  // The figures include extremes (1e300, -1, and a limit of 1e308) so the report's arithmetic and
  // printing meet values near the edge of a double.
  lookups.usage = {{"alice", {"cpu", 12.5, 2048, 1700000000}}, {"bob", {"-", 1e300, -1, 0}}};
  lookups.limits["alice"] = {1.5, 1e308, std::nullopt, false};
  lookups.limits["bob"] = {std::nullopt, std::nullopt, "no limits", true};

  // The uid rule runs on the decoded users before the report is built, with the default
  // configuration and 500 and 60000 as given.
  apply_uid_rule(data.users, default_stats_config(), 500, 60000);
  const Value report = build_top_report(std::move(data), lookups, report_options(cli), caller);
  const std::string printed = json::document(report, json::Layout::Pretty);
  // Duplicates are an error here, so a report that repeats a member name in any object fails the
  // check.
  const auto back = json::parse(printed, {.max_depth = 1000, .duplicates = json::Duplicates::Error});
  FUZZ_CHECK(back.has_value(), printed);
  // Printed again, the document reads the same (a value that is not finite is null in both).
  FUZZ_CHECK(json::document(*back, json::Layout::Pretty) == printed, two_values(report, *back));
}

}  // namespace
}  // namespace kvostats::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvostats;
  using namespace kvostats::fuzz;
  // The first byte picks the report options; every byte after it is the document.
  Input in(data, size);
  const std::uint8_t choices = in.byte();
  const std::string_view text = in.rest();

  auto decoded = parse_saved_top(text);
  if (!decoded) {
    // Any refusal must name where it happened, so its message holds " at line ".
    FUZZ_CHECK(decoded.error().message.find(" at line ") != std::string::npos, decoded.error().one_line());
    return 0;
  }
  // Users are decoded as they are read: what that accepts, the whole text
  // read as one tree accepts too.
  FUZZ_CHECK(json::parse(text, {.max_depth = 128, .duplicates = json::Duplicates::Error}).has_value(),
             std::string(text));
  // Writing every member the records hold and decoding again must give records equal to the first
  // decoding.
  const std::string written = write_saved_top(*decoded);
  const auto again = parse_saved_top(written);
  FUZZ_CHECK(again.has_value(), written + "\n" + (again ? "" : again.error().one_line()));
  FUZZ_CHECK(same(*decoded, *again), written);

  // The superuser's report gets a copy, since the decoded data is needed once more; the second
  // call is its last use, so the data is moved into it.
  check_report(*decoded, Caller::superuser(), choices);
  check_report(std::move(*decoded), Caller::user("bob"), choices);
  return 0;
}

#include "kvostats-cli/bin/novix_top/top_cli.h"

#include "kvostats-core/base/decimal.h"

namespace kvostats {
namespace {

// What --help says after the options: what the program reads from its
// environment, where the manual is, how it ends.
constexpr const char* HELP_FOOTER =
    "Environment: none.\n"
    "Manual: man novix-top\n"
    "Exit status: 0 report printed or daemon stopped, 1 refused or failed, 2 usage error.";

}  // namespace

std::variant<TopCli, CommandLineExit> parse_top_cli(int argc, char** argv) {
  CLI::App app("Show current KVO resource usage", "novix-top");
  app.set_version_flag("-V,--version", std::string("novix-top ") + TOP_VERSION);
  app.footer(HELP_FOOTER);

  TopCli cli;
  std::string max = "25";
  app.add_flag("-j,--json", cli.json, "Return data in JSON format (required)");
  app.add_flag("--hide-mysql", cli.hide_mysql, "Don't show MySQL related info");
  CLI::Option* username = app.add_option("-u,--username", cli.username,
                                         "Filter: show users matching username pattern")
                              ->option_text("USERNAME");
  CLI::Option* reseller = app.add_option("-r,--for-reseller", cli.for_reseller,
                                         "Get information only about specified reseller and his users")
                              ->option_text("FOR_RESELLER");
  username->excludes(reseller);
  app.add_option("-d,--domain", cli.domain, "Filter: show users with domain matching pattern")
      ->option_text("DOMAIN");
  app.add_option("-m,--max", max, "Show up to N records (default top 25)")
      ->option_text("MAX")
      ->default_str("25")
      ->check(strict_unsigned());
  app.add_option("-o,--order-by", cli.order_by, "Sort order: cpu, mysql_cpu, io, mysql_io, iops, ep, nproc, pmem")
      ->option_text("ORDER_BY")
      ->default_str("cpu");
  app.add_flag("--domains", cli.domains, "Include per-domain usage for isolated accounts (NVX-6819)");
  allow_each_option_once(app);

  if (auto stop = parse_command_line(app, argc, argv)) return *stop;
  // The validator above accepted the text, so the conversion succeeds.
  cli.max = *parse_unsigned(max);
  return cli;
}

}  // namespace kvostats

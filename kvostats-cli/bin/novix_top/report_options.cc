/*
 * Builds the ReportOptions record from the parsed command line, copying most flags as they stand
 * and converting the few whose form differs.
 */
#include "kvostats-cli/bin/novix_top/report_options.h"

#include "kvostats-cli/bin/novix_top/report_figures.h"
#include "kvostats-cli/bin/novix_top/top_cli.h"

namespace kvostats {

ReportOptions report_options(const TopCli& cli) {
  // A near-limit percent becomes a share, so 90 gives 0.9; without the flag the option stays
  // empty.
  return {.order_by = &order_figure(cli.order_by),
          .max = cli.max,
          .username = cli.username,
          .domain = cli.domain,
          .for_reseller = cli.for_reseller,
          .hide_mysql = cli.hide_mysql,
          .domains = cli.domains,
          .format = cli.report_format(),
          .wide = cli.wide,
          .near_limit = cli.near_limit_percent ? std::optional<double>(*cli.near_limit_percent / 100) : std::nullopt,
          .top_each = cli.top_each};
}

}  // namespace kvostats

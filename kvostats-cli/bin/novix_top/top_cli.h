// The command line of novix-top: one field per option.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "kvostats-cli/common/command_line.h"

namespace kvostats {

// The project version, defined by the build (kvostats-cli/common/CMakeLists.txt).
inline constexpr const char* TOP_VERSION = KVOSTATS_VERSION;

struct TopCli {
  bool json = false;
  bool hide_mysql = false;
  std::optional<std::string> username;
  std::optional<std::string> for_reseller;
  std::optional<std::string> domain;
  std::uint64_t max = 25;
  std::string order_by = "cpu";
  bool domains = false;
};

/// The parsed command line, or how the run ends (help, version, usage error).
std::variant<TopCli, CommandLineExit> parse_top_cli(int argc, char** argv);

}  // namespace kvostats

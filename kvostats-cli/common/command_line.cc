#include "kvostats-cli/common/command_line.h"

#include <sstream>

#include "kvostats-core/base/decimal.h"

namespace kvostats {

void allow_each_option_once(CLI::App& app) {
  for (CLI::Option* option : app.get_options()) {
    option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  }
}

std::optional<CommandLineExit> parse_command_line(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::ParseError& e) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = app.exit(e, out, err);
    return CommandLineExit{code == 0 ? 0 : 2, out.str(), err.str()};
  }
}

CLI::Validator strict_unsigned(std::uint64_t max) {
  return CLI::Validator(
      [max](std::string& text) -> std::string {
        if (parse_unsigned(text, max)) return {};
        return "Value " + text + " is not an integer from 0 to " + std::to_string(max);
      },
      "UINT");
}

CLI::Validator strict_signed() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (parse_signed(text)) return {};
        return "Value " + text + " is not a signed 64-bit integer";
      },
      "INT");
}

}  // namespace kvostats

#include "kvostats-cli/common/command_line.h"

#include <algorithm>
#include <sstream>
#include <string_view>
#include <vector>

#include "kvostats-core/base/decimal.h"

namespace kvostats {

void allow_each_option_once(CLI::App& app) {
  for (CLI::Option* option : app.get_options()) {
    option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  }
}

namespace {

// The arguments after the program name, in the parser's (reversed) order.
// "--name=" gives an option that takes a value the empty value: left to
// itself the parser would take the next argument as the value, even another
// option ("--domain= --json" would filter on "--json"), so such an argument
// is passed as the option's name followed by an empty argument.
std::vector<std::string> parser_arguments(const CLI::App& app, int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") options_ended = true;
    const CLI::Option* option = nullptr;
    if (!options_ended && arg.size() > 3 && arg.starts_with("--") && arg.find('=') == arg.size() - 1) {
      option = app.get_option_no_throw(std::string(arg.substr(0, arg.size() - 1)));
    }
    if (option != nullptr && option->get_items_expected_min() > 0) {
      args.emplace_back(arg.substr(0, arg.size() - 1));
      args.emplace_back();
    } else {
      args.emplace_back(arg);
    }
  }
  std::reverse(args.begin(), args.end());
  return args;
}

}  // namespace

std::optional<CommandLineExit> parse_command_line(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(parser_arguments(app, argc, argv));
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

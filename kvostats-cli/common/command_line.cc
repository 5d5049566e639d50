#include "kvostats-cli/common/command_line.h"

#include <algorithm>
#include <sstream>
#include <string_view>
#include <vector>

#include "kvostats-cli/common/usage_error.h"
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

std::vector<std::string> arguments_after_program(int argc, char** argv) {
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

// The parser decides what is accepted and when help wins; only its words
// are replaced, by the first problem found reading the arguments in order
// (its own message, tidied, should that find none).
CommandLineExit usage_error(CLI::App& app, int argc, char** argv, const CLI::ParseError& e) {
  return usage_error_exit(app, describe_usage_error(app, arguments_after_program(argc, argv)).value_or(e.what()));
}

}  // namespace

CommandLineExit usage_error_exit(const CLI::App& app, const std::string& what) {
  const std::string& program = app.get_name();
  return CommandLineExit{2, "",
                         program + ": " + what + "\nTry '" + program + " --help' for more information.\n"};
}

std::optional<CommandLineExit> parse_command_line(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(parser_arguments(app, argc, argv));
    // The parser takes "--flag=VALUE" and sets the flag to VALUE's truth, so
    // "--list=no" would turn a flag off; here a flag takes no value, and that
    // is the one problem a reading finds in a line the parser took.
    if (auto what = describe_usage_error(app, arguments_after_program(argc, argv))) {
      return usage_error_exit(app, *what);
    }
    return std::nullopt;
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() != static_cast<int>(CLI::ExitCodes::Success)) return usage_error(app, argc, argv, e);
    // Help and version: CLI11 writes them to the first stream only.
    std::ostringstream out;
    app.exit(e, out, out);
    return CommandLineExit{0, out.str(), ""};
  }
}

CLI::Validator strict_unsigned(std::uint64_t max) {
  return CLI::Validator(
      [max](std::string& text) -> std::string {
        if (parse_unsigned(text, max)) return {};
        return "a whole number from 0 to " + std::to_string(max);
      },
      "UINT");
}

CLI::Validator strict_signed(std::string accepted) {
  return CLI::Validator(
      [accepted = std::move(accepted)](std::string& text) -> std::string {
        if (parse_signed(text)) return {};
        return accepted;
      },
      "INT");
}

}  // namespace kvostats

// What both programs share about their command lines: parsing with CLI11 while
// keeping its exceptions inside this unit, the exit statuses (0 for help and
// version on standard output, 2 for every usage error on standard error), the
// two-line usage error of GNU tools, the rule that every option may be given
// at most once, and strict integers.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace kvostats {

/// A command line that ends the run before any work: help, version or a usage error.
struct CommandLineExit {
  int status = 0;
  std::string out;  ///< for standard output
  std::string err;  ///< for standard error
};

/// Makes every option and flag of `app` refuse a second occurrence.
void allow_each_option_once(CLI::App& app);

/// Parses `argv` into the options bound to `app`; nothing when the run goes on.
/// "--name=" gives an option that takes a value the empty text as its value;
/// a flag takes no value at all ("--flag=no" is a usage error).
/// A usage error reads "<program>: <what is wrong>" (usage_error.h) and
/// "Try '<program> --help' for more information.", each line ending in "\n".
std::optional<CommandLineExit> parse_command_line(CLI::App& app, int argc, char** argv);

/// The usage error, in the two-line form above, of a command line that the
/// parser took but that breaks a rule between options; `what` says which.
CommandLineExit usage_error_exit(const CLI::App& app, const std::string& what);

/// Validators for integer options, stricter than the parser's own conversion
/// (which takes "-1" as a huge unsigned number, " 7", "0x10" or an overflow):
/// an optional "+" (and "-" for signed values) and decimal digits, in range.
/// Bind such options to text and convert with `parse_unsigned`/`parse_signed`
/// after a successful parse. A refused value is answered with the form the
/// option takes ("a whole number from 0 to MAX", or `accepted`), which the
/// usage error puts after "--name takes ".
CLI::Validator strict_unsigned(std::uint64_t max = UINT64_MAX);
CLI::Validator strict_signed(std::string accepted);

}  // namespace kvostats

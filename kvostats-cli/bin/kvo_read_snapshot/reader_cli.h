// The command line of kvo-read-snapshot: one field per option. Texts are kept
// as typed (the time range resolution checks them); integers are checked
// strictly by the parser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "kvostats-cli/common/command_line.h"

namespace kvostats {

// The project version, defined by the build (kvostats-cli/common/CMakeLists.txt).
inline constexpr const char* READER_VERSION = KVOSTATS_VERSION;

struct ReaderCli {
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> period;
  std::optional<std::int64_t> timestamp;
  std::optional<std::uint32_t> id;
  std::optional<std::string> user;
  bool list = false;
  std::optional<std::string> output;
  bool json = false;
  bool compact = false;
  std::optional<std::uint64_t> snap_sql_item;
  bool stats = false;
  bool summary = false;
  bool digest = false;
  std::optional<std::uint64_t> top;  ///< entries of each digest list; 0: all
  bool json_lines = false;
  bool follow = false;
  std::optional<std::string> cursor_file;
};

/// The parsed command line, or how the run ends (help, version, usage error).
std::variant<ReaderCli, CommandLineExit> parse_reader_cli(int argc, char** argv);

}  // namespace kvostats

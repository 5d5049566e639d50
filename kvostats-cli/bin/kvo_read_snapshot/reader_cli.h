// The command line of kvo-read-snapshot: one field per option, the output
// options gathered from the table of outputs. Texts are kept as typed (the
// time range resolution checks them); integers are checked strictly by the
// parser.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "kvostats-cli/bin/kvo_read_snapshot/reader_outputs.h"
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
  std::optional<std::string> output;
  bool json = false;
  bool openmetrics = false;  ///< the summary as OpenMetrics
  bool compact = false;
  std::optional<std::uint64_t> top;  ///< entries of each digest list; 0: all
  std::optional<std::string> cursor_file;
  /// Seconds a follow or a cursor run waits for files that land late.
  std::optional<std::int64_t> late_window;
  /// The output options given (see reader_outputs), each with its value when
  /// it takes one.
  std::map<OutputKind, std::optional<std::uint64_t>> outputs;

  bool given(OutputKind kind) const { return outputs.contains(kind); }
  /// The output the run writes: the first row whose option is given, or the default.
  OutputKind chosen() const;
};

/// The parsed command line, or how the run ends (help, version, usage error).
std::variant<ReaderCli, CommandLineExit> parse_reader_cli(int argc, char** argv);

}  // namespace kvostats

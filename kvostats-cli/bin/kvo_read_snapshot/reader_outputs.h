// The reader's outputs, one row each: the option that chooses it, what wins
// over it, how it reads the store (holding the documents it reads, holding
// texts the workers rendered, folding each document into counts, or writing
// snapshot by snapshot), which members of each document it reads, and its
// text and JSON writers. The command line's output options and the usage
// errors for outputs that cannot be combined come from the same rows; the
// run chooses one row and writes through it. Adding an output is adding a
// row and its writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/incident_digest.h"
#include "kvostats-cli/bin/kvo_read_snapshot/output_sink.h"
#include "kvostats-cli/bin/kvo_read_snapshot/rendered_snapshot.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_list.h"
#include "kvostats-cli/common/time_range.h"
#include "kvostats-core/base/error.h"

namespace kvostats {

enum class OutputKind { JsonLines, Follow, SqlItem, List, Stats, Summary, Digest, Snapshots };

/// How an output reads the store.
enum class OutputDelivery {
  Held,      ///< the documents, trimmed to its members, scanned into one list, then written
  Rendered,  ///< each document rendered by the worker that read it; the texts held, then written
  Folded,    ///< each document folded into counts as it is read and released, then written
  Streamed,  ///< written snapshot by snapshot as the store is read; holds nothing
};

/// What the run asked of its output: the chosen row's kind and what the
/// other options say about it.
struct OutputRequest {
  OutputKind kind = OutputKind::Snapshots;
  std::optional<std::uint32_t> uid;
  TimeRange range;
  bool json = false;
  bool openmetrics = false;
  bool compact = false;
  std::optional<std::uint64_t> value;  ///< of the option that chose it
  std::optional<std::uint64_t> top;
  bool json_lines = false;
  bool follow = false;
  std::optional<std::string> cursor_file;
  std::optional<std::int64_t> late_window;  ///< none: the default window
};

/// What the store gave an output, by its delivery (nothing for a streamed one).
using StoreReading = std::variant<std::monostate, SnapshotList, RenderedSnapshotList, IncidentDigest>;

/// Writes an output from what the store gave it; opens the sink through
/// `output` (a streamed output also closes it).
using OutputWriter = Result<void> (*)(StoreReading& read, const OutputRequest& request, RunOutput& output);
/// What the read workers make of each document of a rendered output.
using RendererOf = BoundedRenderer (*)(const OutputRequest& request);

/// One form of an output: its writer, and its renderer when it is rendered.
struct OutputForm {
  OutputWriter write = nullptr;  ///< nullptr: the output has no such form
  RendererOf render = nullptr;
};

/// The option that chooses an output, as --help lists it.
struct OutputOption {
  std::string_view names;       ///< for the parser ("-l,--list"); empty for the default output
  std::string_view help;
  std::string_view value_text;  ///< the value's name when it takes a whole number; empty for a flag
  /// Where --help lists it: 0 after --user, 1 after --compact, 2 after --top.
  int help_place = 0;
};

struct OutputRow {
  OutputKind kind;
  OutputOption option;
  OutputDelivery delivery;
  /// The members of each document a held output reads, besides the two the
  /// walk orders by; nothing: the whole document.
  std::optional<std::vector<std::string_view>> members;
  OutputForm text;
  OutputForm json;
  /// Options, besides the other outputs', that a streamed output cannot be used with.
  std::vector<std::string_view> excludes;
  /// Whether a held output's documents are charged for its members alone
  /// rather than whole (see KeptMembers::only_charged_as_kept).
  bool charged_as_kept = false;
  /// Its OpenMetrics form (with --openmetrics), when it has one.
  OutputForm openmetrics = {};
};

/// Every output, in the order they win over each other: the first whose
/// option is given is the run's; the last, without an option, is the default.
/// A streamed output cannot be combined with any output that is not streamed.
const std::vector<OutputRow>& reader_outputs();

/// The row of `kind`.
const OutputRow& output_row(OutputKind kind);

/// The long name of a row's option ("--list").
std::string output_long_name(const OutputRow& row);

/// Reads the store as the chosen output does and writes it into `output`,
/// which it leaves open for the caller to close (a streamed output closes it
/// itself). The store is read before the sink is opened, so a failed read
/// leaves an output file untouched.
Result<void> write_chosen_output(const OutputRequest& request, RunOutput& output);

}  // namespace kvostats

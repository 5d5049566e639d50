// One snapshot file as anybody with write access to the store may leave it.
// The first input byte chooses how the rest becomes the file: as it is, or
// zlib-compressed (at a level, cut short, or followed by other bytes), so the
// decoder sees raw bytes as well as well-formed streams of arbitrary text.
// Properties: a plain text and its zlib copy, read by one reused reader, give
// the same outcome; a document comes back unchanged through the snapshot
// JSON output; every output of the reader takes any document.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "fuzz/fuzz_json_value.h"
#include "fuzz/fuzz_support.h"
#include "kvostats-cli/bin/kvo_read_snapshot/incident_stats.h"
#include "kvostats-cli/bin/kvo_read_snapshot/output_sink.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_file.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_int.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_json_output.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_scan.h"
#include "kvostats-cli/bin/kvo_read_snapshot/sql_item.h"
#include "kvostats-cli/bin/kvo_read_snapshot/text_report.h"
#include "kvostats-cli/bin/kvo_read_snapshot/timestamp_list.h"
#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/testing/zlib_compress.h"

namespace kvostats::fuzz {
namespace {

bool passes_zlib_test(std::string_view bytes) {
  if (bytes.size() < 2) return false;
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  const auto b1 = static_cast<unsigned char>(bytes[1]);
  return (b0 & 0x0F) == 8 && (b0 * 256 + b1) % 31 == 0;
}

std::string outcome_text(const SnapshotFileResult& r) {
  if (const auto* doc = std::get_if<json::Value>(&r)) {
    std::string out = "document ";
    json::write(out, *doc, json::Layout::Compact);
    return out;
  }
  if (std::holds_alternative<SnapshotOverCap>(r)) return "over-cap";
  return "error " + std::get<Error>(r).report();
}

// The same outcome for two files of the same text; an error names its own path.
void check_same_outcome(const SnapshotFileResult& plain, const std::string& plain_path,
                        const SnapshotFileResult& zlib, const std::string& zlib_path) {
  const std::string detail = "plain: " + outcome_text(plain) + "\nzlib:  " + outcome_text(zlib);
  FUZZ_CHECK(plain.index() == zlib.index(), detail);
  if (const auto* doc = std::get_if<json::Value>(&plain)) {
    FUZZ_CHECK(same_value(*doc, std::get<json::Value>(zlib)), detail);
  } else if (const auto* error = std::get_if<Error>(&plain)) {
    const Error& other = std::get<Error>(zlib);
    FUZZ_CHECK(error->message == "Invalid snapshot " + plain_path, detail);
    FUZZ_CHECK(other.message == "Invalid snapshot " + zlib_path, detail);
    FUZZ_CHECK(error->causes == other.causes, detail);
  }
}

OutputSink null_sink() {
  UniqueFd fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!fd) fail("open /dev/null", "");
  return OutputSink::file(std::move(fd));
}

// Every output takes the document; the JSON document gives it back unchanged.
void check_outputs(const json::Value& doc) {
  const SnapshotList list{doc};
  (void)snapshot_int_member(doc, "dump_time");
  (void)snapshot_int_member(doc, "incident_start_time");
  (void)retained_size_estimate(doc);
  OutputSink sink = null_sink();
  FUZZ_CHECK(write_text_report(SnapshotList{doc}, sink).has_value(), "text report");
  FUZZ_CHECK(write_timestamp_list_text(list, sink).has_value(), "timestamp list");
  FUZZ_CHECK(write_timestamp_list_json(list, sink).has_value(), "timestamp list json");
  FUZZ_CHECK(write_incident_stats_text(list, sink).has_value(), "statistics");
  FUZZ_CHECK(write_incident_stats_json(list, TimeRange{0, 1}, sink).has_value(), "statistics json");
  for (const std::uint64_t index : {std::uint64_t{0}, std::uint64_t{2}, UINT64_MAX}) {
    FUZZ_CHECK(write_sql_item(list, index, sink).has_value(), "sql item");
  }
  FUZZ_CHECK(write_snapshot_json(SnapshotList{doc}, true, sink).has_value(), "compact json");

  const std::string path = scratch_path("output.json");
  {
    auto file = open_output_sink(path);
    FUZZ_CHECK(file.has_value(), "open " + path);
    FUZZ_CHECK(write_snapshot_json(SnapshotList{doc}, false, *file).has_value(), "json");
    FUZZ_CHECK(file->close().has_value(), "close");
  }
  const std::string written = read_scratch(path);
  const auto back = json::parse(written, {.max_depth = 1000, .duplicates = json::Duplicates::Error});
  FUZZ_CHECK(back.has_value(), written);
  const json::Value* data = back->find("data");
  const json::Value* snapshots = data != nullptr ? data->find("snapshots") : nullptr;
  FUZZ_CHECK(snapshots != nullptr && snapshots->is_array() && snapshots->items().size() == 1, written);
  FUZZ_CHECK(same_value(snapshots->items()[0], doc), two_values(doc, snapshots->items()[0]));
}

}  // namespace
}  // namespace kvostats::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvostats;
  using namespace kvostats::fuzz;
  using kvostats::testing::zlib_compress;
  Input in(data, size);
  const std::uint8_t mode = in.byte();
  const std::uint8_t amount = in.byte();
  const std::string_view body = in.rest();

  std::string file(body);
  if (mode & 1) {
    file = zlib_compress(body, (mode >> 4) % 10);
    if (mode & 2) file.resize(file.size() - std::min<std::size_t>(file.size(), amount % 16 + 1));
    if (mode & 4) file.append(static_cast<std::size_t>(amount), static_cast<char>(mode));
  }
  const std::string plain_path = scratch_path("1700000000.snapshot");
  write_scratch(plain_path, file);
  SnapshotFileReader reader;
  const SnapshotFileResult plain = reader.read(plain_path);
  if (const auto* doc = std::get_if<json::Value>(&plain)) check_outputs(*doc);

  // Plain text and its zlib copy read alike (text that starts like a zlib
  // header is taken as zlib, so it has no plain reading).
  if ((mode & 1) == 0 && !passes_zlib_test(file)) {
    const std::string zlib_path = scratch_path("1700000001.snapshot");
    write_scratch(zlib_path, zlib_compress(file, (mode >> 4) % 10));
    check_same_outcome(plain, plain_path, reader.read(zlib_path), zlib_path);
  }
  return 0;
}

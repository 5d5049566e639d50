// The text of a cursor file, arbitrary bytes (the file may have been cut
// short, edited by hand or written by another version). Properties: a refusal
// is one of the reasons the parser gives; what it accepts is one JSON text;
// an accepted position written back and read again is the same position, and
// its text a fixed point, also after its edge is moved up by the first byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_position.h"
#include "kvostats-core/base/json_reader.h"

namespace kvostats::fuzz {
namespace {

bool known_refusal(const std::string& message) {
  return message == "not a saved position" || message == "no version" || message.starts_with("unknown version (") ||
         message == "no valid \"since\"" || message == "no valid \"printed\"" || message == "no valid \"seen_ns\"";
}

// `position` written and read back gives the same text again.
void check_round_trip(const SnapshotPosition& position) {
  const std::string text = position.to_text();
  const auto again = SnapshotPosition::from_text(text);
  FUZZ_CHECK(again.has_value(), text + "\n" + (again ? "" : again.error().one_line()));
  FUZZ_CHECK(again->since() == position.since(), text);
  FUZZ_CHECK(again->seen_until() == position.seen_until(), text);
  FUZZ_CHECK(again->printed_count() == position.printed_count(), text);
  FUZZ_CHECK(again->to_text() == text, text + "\n" + again->to_text());
}

}  // namespace
}  // namespace kvostats::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvostats;
  using namespace kvostats::fuzz;
  Input in(data, size);
  const std::uint8_t step = in.byte();
  const std::string_view text = in.rest();

  auto position = SnapshotPosition::from_text(text);
  if (!position) {
    FUZZ_CHECK(known_refusal(position.error().message), position.error().one_line());
    return 0;
  }
  FUZZ_CHECK(json::parse(text, {.max_depth = 3}).has_value(), printable(text));
  check_round_trip(*position);
  // Moving the edge up forgets what lies below it and nothing else.
  const std::size_t before = position->printed_count();
  if (position->since() <= INT64_MAX - step) {
    position->advance(position->since() + step);
    FUZZ_CHECK(position->printed_count() <= before, printable(text));
    FUZZ_CHECK(step != 0 || position->printed_count() == before, printable(text));
    check_round_trip(*position);
  }
  return 0;
}

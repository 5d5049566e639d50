// The JSON reader of both programs, fed arbitrary bytes with each duplicate
// policy and several nesting limits. Properties: the stream reader gives the
// same answer (the same value, or an error) however the input is cut into
// chunks, also when it is reused for a second document; every error names a
// line and column; a copy of a value equals it; and every value read comes
// back unchanged through the writer, in both layouts.
//
// The description of a problem may differ with the chunking: the parser
// checks a token whole when it has all of it and byte by byte when it arrives
// in pieces, and the two paths word and place some problems differently
// ("t.ue" is wrong at column 1 read whole and at column 2 read a byte at a
// time; "\ud66d\ude00" has an "illegal leading surrogate" read whole and an
// "illegal trailing surrogate" read in pieces). Both name the faulty token.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_json_value.h"
#include "fuzz/fuzz_support.h"
#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/json_writer.h"

namespace kvostats::fuzz {
namespace {

constexpr std::size_t DEPTHS[] = {128, 127, 2, 1};
constexpr json::Duplicates POLICIES[] = {json::Duplicates::LaterWins, json::Duplicates::Error,
                                         json::Duplicates::KeepAllAtTop, json::Duplicates::KeepAll};

using Answer = Result<json::Value>;

// `text` through `reader` in chunks of `chunk` bytes (the last may be shorter).
Answer read_in_chunks(json::StreamReader& reader, std::string_view text, std::size_t chunk) {
  reader.reset();
  bool ok = true;
  for (std::size_t at = 0; ok && at < text.size(); at += chunk) ok = reader.feed(text.substr(at, chunk));
  if (ok) ok = reader.finish();
  if (!ok) return std::unexpected(Error(reader.error()));
  return reader.take();
}

std::string answer_text(const Answer& a) {
  if (!a) return "error: " + a.error().message;
  std::string out = "value: ";
  json::write(out, *a, json::Layout::Compact);
  return out;
}

void check_same_answer(const Answer& whole, const Answer& chunked, std::string_view how) {
  const bool same = whole.has_value() == chunked.has_value() &&
                    (!whole || same_value(*whole, *chunked));
  FUZZ_CHECK(same, std::string(how) + "\nwhole:   " + answer_text(whole) + "\nchunked: " + answer_text(chunked));
}

void check_round_trip(const json::Value& value, json::Duplicates read_with) {
  // A value holds a member name twice only where its policy keeps both;
  // otherwise the strictest policy applies.
  const bool keeps = read_with == json::Duplicates::KeepAll || read_with == json::Duplicates::KeepAllAtTop;
  const json::Duplicates duplicates = keeps ? read_with : json::Duplicates::Error;
  const json::Value copy = value;
  FUZZ_CHECK(same_value(copy, value), two_values(copy, value));
  for (const json::Layout layout : {json::Layout::Compact, json::Layout::Pretty}) {
    const std::string written = json::document(value, layout);
    const auto back = json::parse(written, {.max_depth = 1000, .duplicates = duplicates});
    FUZZ_CHECK(back.has_value(), "written: " + written + "\nerror: " + (back ? "" : back.error().message));
    FUZZ_CHECK(same_value(*back, value), two_values(value, *back));
  }
}

}  // namespace
}  // namespace kvostats::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvostats;
  using namespace kvostats::fuzz;
  Input in(data, size);
  const std::uint8_t mode = in.byte();
  const json::ReaderOptions options{DEPTHS[(mode >> 2) % 4], POLICIES[mode % 4]};
  const std::size_t chunk = 1 + in.byte() % 64;
  const std::string_view text = in.rest();

  const Answer whole = json::parse(text, options);
  json::StreamReader reader(options);
  check_same_answer(whole, read_in_chunks(reader, text, chunk), "chunks of " + std::to_string(chunk));
  // The snapshot reader keeps one reader for every file of a scan.
  check_same_answer(whole, read_in_chunks(reader, text, text.size() + 1), "reused reader");

  if (whole) {
    check_round_trip(*whole, options.duplicates);
  } else {
    const std::string& error = whole.error().message;
    const std::size_t at = error.rfind(" at line ");
    FUZZ_CHECK(at != std::string::npos && at > 0 && error.find(" column ", at) != std::string::npos, error);
  }
  return 0;
}

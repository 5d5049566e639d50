// What the fuzz targets share: typed pieces taken off the fuzzer's input, the
// check that ends the run with a message when a property does not hold, and
// scratch files for the parsers that read a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvostats::fuzz {

/// The fuzzer's bytes, consumed from the front.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  /// The next byte, 0 once the input is used up.
  std::uint8_t byte();
  /// The next eight bytes as a number (missing bytes count as 0).
  std::uint64_t u64();
  /// Up to `n` bytes.
  std::string_view take(std::size_t n);
  /// Everything left.
  std::string_view rest();

 private:
  std::string_view rest_;
};

/// Ends the process with `what` and `detail` on standard error: libFuzzer
/// records the input as a crash.
[[noreturn]] void fail(std::string_view what, std::string_view detail);

/// `text` with non-printable bytes written as \xNN, for messages.
std::string printable(std::string_view text);

/// A path in this process's scratch directory (on /dev/shm when there is
/// one), removed when the process ends.
std::string scratch_path(std::string_view name);

/// Writes `bytes` to `path`, replacing it.
void write_scratch(const std::string& path, std::string_view bytes);
std::string read_scratch(const std::string& path);

}  // namespace kvostats::fuzz

/// Fails the run unless `condition` holds; `detail` (a string) says what was seen.
#define FUZZ_CHECK(condition, detail)                                 \
  do {                                                                \
    if (!(condition)) ::kvostats::fuzz::fail(#condition, (detail));   \
  } while (false)

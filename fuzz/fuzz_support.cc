/*
 * Provides the helpers shared by the fuzz targets: a cursor that hands out the fuzzer's bytes from
 * the front, a check failure that prints and aborts, a printable rendering of raw bytes for
 * messages, and scratch files. The scratch directory is made by the first scratch_path call, under
 * /dev/shm when it exists and /tmp otherwise, and is removed by a static destructor at normal
 * exit. write_scratch and read_scratch throw std::runtime_error when a file cannot be created,
 * written, opened or read.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "kvostats-core/base/unique_fd.h"

namespace kvostats::fuzz {
namespace {

// Removes the scratch directory when the process ends normally.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(base) + "/kvo-fuzz-XXXXXX";
    // mkdtemp overwrites the six X's in place, so the template must be a writable buffer; a
    // failure throws out of the first scratch_path call.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~ScratchDir() {
    std::error_code ignored;
    // Errors are ignored because a destructor running at exit must not throw.
    std::filesystem::remove_all(path, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
};

}  // namespace

std::uint8_t Input::byte() {
  if (rest_.empty()) return 0;
  const auto b = static_cast<std::uint8_t>(rest_.front());
  rest_.remove_prefix(1);
  return b;
}

std::uint64_t Input::u64() {
  std::uint64_t v = 0;
  // Bytes are read big-endian, and missing ones are zeros from byte(). With only 0xab left, the
  // result is 0xab00000000000000.
  for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
  return v;
}

std::string_view Input::take(std::size_t n) {
  // substr clamps n to what is left, so an oversized request returns only the remainder and never
  // throws.
  const std::string_view piece = rest_.substr(0, n);
  rest_.remove_prefix(piece.size());
  return piece;
}

std::string_view Input::rest() { return take(rest_.size()); }

void fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "\nFUZZ CHECK FAILED: %.*s\n%.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::string printable(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // A backslash is escaped as well, so a literal "\x41" in the input cannot be mistaken for an
    // escaped byte.
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += HEX[b >> 4];
      out += HEX[b & 0xF];
    }
  }
  return out;
}

std::string scratch_path(std::string_view name) {
  // The function-local static is built once, on the first call, and destroyed at normal process
  // exit.
  static const ScratchDir dir;
  return dir.path + "/" + std::string(name);
}

void write_scratch(const std::string& path, std::string_view bytes) {
  // A fresh file each time: the path may have been left as anything.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) throw std::runtime_error("cannot create " + path);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    // A zero or negative result throws instead of retrying; a short positive write loops over the
    // remainder.
    if (n <= 0) throw std::runtime_error("cannot write " + path);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string read_scratch(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw std::runtime_error("cannot open " + path);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) throw std::runtime_error("cannot read " + path);
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace kvostats::fuzz

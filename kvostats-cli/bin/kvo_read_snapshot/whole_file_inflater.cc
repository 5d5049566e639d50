#include "kvostats-cli/bin/kvo_read_snapshot/whole_file_inflater.h"

#include <libdeflate.h>

#include "kvostats-core/base/fd_io.h"

namespace kvostats {
namespace {

/// Text bytes one stored deflate block can carry, and its header.
constexpr std::size_t STORED_BLOCK_TEXT = 65535;
constexpr std::size_t STORED_BLOCK_HEADER = 5;
/// zlib header, an empty last block and the Adler-32 checksum, rounded up.
constexpr std::size_t STREAM_OVERHEAD = 16;
/// CINFO of a zlib header for a 32 KiB window.
constexpr unsigned MAX_WINDOW_BITS_CODE = 7;

}  // namespace

std::size_t whole_file_bound(std::size_t decoded_cap) {
  const std::size_t blocks = (decoded_cap + STORED_BLOCK_TEXT - 1) / STORED_BLOCK_TEXT;
  return decoded_cap + blocks * STORED_BLOCK_HEADER + STREAM_OVERHEAD;
}

WholeFileInflater::WholeFileInflater(std::size_t decoded_cap)
    : decoded_cap_(decoded_cap), bound_(whole_file_bound(decoded_cap)) {}

WholeFileInflater::~WholeFileInflater() {
  if (decompressor_ != nullptr) libdeflate_free_decompressor(decompressor_);
}

std::optional<std::string_view> WholeFileInflater::read(int fd, off_t size) {
  if (size < 0 || static_cast<std::uint64_t>(size) > bound_) return std::nullopt;
  // One byte more than the bound tells a file that grew since its status
  // was taken from one that fits.
  const std::size_t room = bound_ + 1;
  if (!input_) input_.reset(new char[room]);
  std::size_t got = 0;
  while (got < room) {
    const auto n = read_some_at(fd, input_.get() + got, room - got, got);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    got += *n;
    // A regular file reads short only at its end: one that gave its whole
    // size in fewer bytes than asked for needs no call to see the end.
    if (got == static_cast<std::size_t>(size) && got < room) break;
  }
  if (got > bound_) return std::nullopt;
  return std::string_view(input_.get(), got);
}

std::optional<std::string_view> WholeFileInflater::inflate(std::string_view file) {
  if (decompressor_ == nullptr) {
    // Without a decompressor the streaming path still reads the file.
    decompressor_ = libdeflate_alloc_decompressor();
    if (decompressor_ == nullptr) return std::nullopt;
  }
  if (!output_) output_.reset(new char[decoded_cap_]);
  // Only the 32 KiB window that zlib always decodes with: a header declaring
  // a smaller one is left to zlib, whichever way it judges the distances.
  if (file.empty() || (static_cast<unsigned char>(file[0]) >> 4) != MAX_WINDOW_BITS_CODE) {
    return std::nullopt;
  }
  std::size_t consumed = 0;
  std::size_t produced = 0;
  const libdeflate_result rc = libdeflate_zlib_decompress_ex(
      decompressor_, file.data(), file.size(), output_.get(), decoded_cap_, &consumed, &produced);
  // A text that fills the cap is left to the streaming path as well: whether
  // its reader fails before or at the cap depends on how the stream was fed.
  if (rc != LIBDEFLATE_SUCCESS || produced >= decoded_cap_) return std::nullopt;
  return std::string_view(output_.get(), produced);
}

}  // namespace kvostats

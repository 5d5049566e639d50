// The fast path for the common zlib snapshot file: the compressed file read
// whole and inflated in one call by libdeflate into a buffer of
// PER_FILE_DECOMPRESSED_CAP bytes. It only ever answers "here is the whole
// decoded text" for a stream that is complete and valid and decodes to less
// than the cap; for anything else (too large a file, a read error, a corrupt,
// truncated or cap-filling stream) it declines, and the caller decodes the file
// with zlib as a stream, which decides the outcome and its text.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

struct libdeflate_decompressor;

namespace kvostats {

/// Most compressed bytes a file may have for the fast path: a stream of
/// stored blocks (5 header bytes per 65535 bytes of text) decoding to
/// `decoded_cap` bytes, with the zlib header, an empty last block and the
/// checksum. Larger files, such as ones padded with empty blocks or followed
/// by other content, take the streaming path.
std::size_t whole_file_bound(std::size_t decoded_cap);

/// Owns the decompressor and the two buffers; they are allocated on first use
/// and only the pages a file touches are ever in memory. Not for use by two
/// threads at once.
class WholeFileInflater {
 public:
  explicit WholeFileInflater(std::size_t decoded_cap);
  ~WholeFileInflater();
  WholeFileInflater(const WholeFileInflater&) = delete;
  WholeFileInflater& operator=(const WholeFileInflater&) = delete;

  /// The whole file `fd` (`size` bytes by its status), read from offset 0
  /// with pread, so the descriptor's offset is left as it was. Nothing when it
  /// is larger than the bound or cannot be read. Valid until the next read().
  std::optional<std::string_view> read(int fd, off_t size);
  /// The decoded text of `file`, a zlib file as read() gave it; what follows
  /// the end of the stream in the file is not part of the text. Nothing when
  /// the caller must decode the file as a stream. Valid until the next call.
  std::optional<std::string_view> inflate(std::string_view file);

 private:

  std::size_t decoded_cap_;
  std::size_t bound_;
  libdeflate_decompressor* decompressor_ = nullptr;
  std::unique_ptr<char[]> input_;
  std::unique_ptr<char[]> output_;
};

}  // namespace kvostats

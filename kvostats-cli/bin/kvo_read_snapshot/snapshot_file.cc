#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_file.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <utility>

#include "kvostats-cli/bin/kvo_read_snapshot/whole_file_inflater.h"
#include "kvostats-core/base/block_arena.h"
#include "kvostats-core/base/fd_io.h"
#include "kvostats-core/base/file_text.h"
#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/os_error.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

/// Buffer between the file and the zlib decoder.
constexpr std::size_t COMPRESSED_BUFFER_SIZE = 32768;
/// Buffer between the decoded text and the JSON reader.
constexpr std::size_t TEXT_BUFFER_SIZE = 8192;
/// Deepest accepted nesting of arrays and objects in a snapshot.
constexpr std::size_t NESTING_LIMIT = 127;

/// Whether `head`, the first bytes of a file, start a zlib stream:
/// compression method 8 (deflate) in the low nibble and a header that is a
/// multiple of 31. Fewer than two bytes mean plain text.
bool is_zlib_head(std::string_view head) {
  if (head.size() < 2) return false;
  const auto first = static_cast<unsigned char>(head[0]);
  const auto second = static_cast<unsigned char>(head[1]);
  return (first & 0x0F) == 8 && (first * 256 + second) % 31 == 0;
}

/// Whether the file starts a zlib stream, read with pread so the offset
/// stays at the start; a read error means plain text.
bool starts_zlib_stream(int fd) {
  char head[2];
  std::size_t got = 0;
  while (got < sizeof head) {
    const auto n = read_some_at(fd, head + got, sizeof head - got, got);
    if (!n || *n == 0) break;
    got += *n;
  }
  return is_zlib_head(std::string_view(head, got));
}

/// Owns one zlib inflate state, reset for each file.
class Inflater {
 public:
  Inflater() = default;
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  /// Prepares for a new stream; false when zlib cannot set up its state.
  bool start() {
    if (ready_) {
      // A reset keeps the input pointers; input left from the last file must go.
      stream_.next_in = nullptr;
      stream_.avail_in = 0;
      return inflateReset(&stream_) == Z_OK;
    }
    stream_ = z_stream{};
    ready_ = inflateInit(&stream_) == Z_OK;
    return ready_;
  }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace

struct SnapshotFileReader::Buffers {
  WholeFileInflater whole{PER_FILE_DECOMPRESSED_CAP};
  Inflater inflater;
  // One reader for every file, so its work buffers are allocated once.
  json::StreamReader reader{{NESTING_LIMIT, json::Duplicates::LaterWins}};
  // The reader of read_members, made for the members last asked for.
  std::unique_ptr<json::StreamReader> partial_reader;
  std::vector<std::string_view> partial_members;
  BlockArena lent;  ///< the blocks of the last document read for DocumentLife::UntilNextRead
  char compressed[COMPRESSED_BUFFER_SIZE];
  char text[TEXT_BUFFER_SIZE];
};

namespace {

/// The decoded text of one file, delivered piece by piece: the file itself,
/// or the output of the zlib decoder fed from the file.
class TextSource {
 public:
  TextSource(int fd, Inflater* inflater, char* compressed)
      : fd_(fd), inflater_(inflater), compressed_(compressed) {}

  /// Up to `max` (> 0) bytes into `out`: 0 at end of data, or the failure
  /// when the file cannot be read or decoded.
  Result<std::size_t> next(char* out, std::size_t max) {
    if (inflater_ == nullptr) {
      const auto n = read_some(fd_, out, max);
      if (!n) return std::unexpected(os_error(n.error()));
      return *n;
    }
    return inflate_into(out, max);
  }

 private:
  Result<std::size_t> inflate_into(char* out, std::size_t max) {
    if (stream_ended_) return 0;
    z_stream& z = inflater_->stream();
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = static_cast<uInt>(max);
    while (true) {
      if (z.avail_in == 0 && !file_ended_) {
        const auto n = read_some(fd_, compressed_, COMPRESSED_BUFFER_SIZE);
        if (!n) return std::unexpected(os_error(n.error()));
        file_ended_ = *n == 0;
        z.next_in = reinterpret_cast<Bytef*>(compressed_);
        z.avail_in = static_cast<uInt>(*n);
      }
      const int rc = inflate(&z, Z_NO_FLUSH);
      const std::size_t produced = max - z.avail_out;
      if (rc == Z_STREAM_END) {
        // Whatever follows the end marker in the file is not part of the text.
        stream_ended_ = true;
        return produced;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) return std::unexpected(Error("corrupt deflate stream"));
      if (produced > 0) return produced;
      if (file_ended_ && z.avail_in == 0) return std::unexpected(Error("truncated deflate stream"));
    }
  }

  int fd_;
  Inflater* inflater_;  ///< nullptr for plain text
  char* compressed_;
  bool file_ended_ = false;
  bool stream_ended_ = false;
};

Error path_error(std::string_view what, const std::string& path) {
  return Error(std::string(what) + utf8_lossy(path));
}

}  // namespace

SnapshotFileReader::SnapshotFileReader() : buffers_(std::make_unique<Buffers>()) {}
SnapshotFileReader::~SnapshotFileReader() = default;

SnapshotFileResult SnapshotFileReader::read(const std::string& path, const TextAdmission& admit, DocumentLife life) {
  return read_with(path, buffers_->reader, admit, life);
}

SnapshotFileResult SnapshotFileReader::read_members(const std::string& path,
                                                    const std::vector<std::string_view>& members,
                                                    std::uint64_t& estimate, const TextAdmission& admit,
                                                    DocumentLife life) {
  if (!buffers_->partial_reader || buffers_->partial_members != members) {
    buffers_->partial_members = members;
    buffers_->partial_reader = std::make_unique<json::StreamReader>(
        json::ReaderOptions{NESTING_LIMIT, json::Duplicates::LaterWins},
        json::PartialRead{members, {RETAINED_VALUE_CHARGE, RETAINED_VALUE_CHARGE}});
  }
  SnapshotFileResult result = read_with(path, *buffers_->partial_reader, admit, life);
  if (std::holds_alternative<json::Value>(result)) estimate = buffers_->partial_reader->measured_size();
  return result;
}

void SnapshotFileReader::end_lent() { buffers_->lent.reset(); }

SnapshotFileResult SnapshotFileReader::read_with(const std::string& path, json::StreamReader& reader,
                                                 const TextAdmission& admit, DocumentLife life) {
  // The last document lent is dead by now, and no reader holds a part of one
  // (see below).
  buffers_->lent.reset();
  BlockArena* const lend_from = life == DocumentLife::UntilNextRead ? &buffers_->lent : nullptr;
  SnapshotFileResult result = read_text_with(path, reader, admit, lend_from);
  // A text refused leaves the values read so far in the reader: they end now,
  // while the blocks lent to them are still there.
  if (!std::holds_alternative<json::Value>(result)) reader.reset();
  return result;
}

SnapshotFileResult SnapshotFileReader::read_text_with(const std::string& path, json::StreamReader& reader,
                                                      const TextAdmission& admit, BlockArena* lend_from) {
  auto opened = open_for_reading(path, {.follow_final_link = false});
  if (!opened) return path_error("Failed to open ", path).caused_by(os_error(opened.error()));
  const auto file = describe_open_file(std::move(*opened));
  if (!file) return path_error("Failed to stat ", path).caused_by(os_error(file.error()));
  if (file->type != S_IFREG) return path_error("Refusing to read non-regular snapshot file ", path);
  const int fd = file->fd.get();
  // Most files are read whole in one call and decoded from memory; the
  // others, and those whose decoding from memory declines, are decoded as a
  // stream, which decides their outcome.
  const auto whole = buffers_->whole.read(fd, static_cast<off_t>(file->size));
  const bool compressed = whole ? is_zlib_head(*whole) : starts_zlib_stream(fd);
  if (whole && compressed) {
    if (const auto text = buffers_->whole.inflate(*whole)) {
      if (admit && !admit(text->size())) return path_error("Gave up reading ", path);
      return parse_whole_text(*text, path, reader, lend_from);
    }
  } else if (whole && whole->size() < PER_FILE_DECOMPRESSED_CAP) {
    if (admit && !admit(whole->size())) return path_error("Gave up reading ", path);
    return parse_whole_text(*whole, path, reader, lend_from);
  }

  Inflater* inflater = nullptr;
  if (compressed) {
    if (!buffers_->inflater.start()) {
      return path_error("Invalid snapshot ", path).caused_by(std::string("out of memory"));
    }
    inflater = &buffers_->inflater;
  }
  // A stream of plain text is no longer than its file; an inflated one may
  // reach the cap.
  const std::uint64_t most_text =
      compressed ? PER_FILE_DECOMPRESSED_CAP : std::min<std::uint64_t>(file->size, PER_FILE_DECOMPRESSED_CAP);
  if (admit && !admit(most_text)) return path_error("Gave up reading ", path);
  TextSource source(fd, inflater, buffers_->compressed);
  reader.reset(lend_from);

  // The text ends at the cap whatever follows: bytes beyond it are never
  // read, so a complete value followed by more data there still counts.
  std::size_t delivered = 0;
  bool parsed = true;
  while (delivered < PER_FILE_DECOMPRESSED_CAP) {
    const std::size_t want = std::min(TEXT_BUFFER_SIZE, PER_FILE_DECOMPRESSED_CAP - delivered);
    const auto got = source.next(buffers_->text, want);
    if (!got) return path_error("Invalid snapshot ", path).caused_by(got.error());
    if (*got == 0) break;
    delivered += *got;
    if (!reader.feed(std::string_view(buffers_->text, *got))) {
      parsed = false;
      break;
    }
  }
  if (parsed) parsed = reader.finish();
  if (parsed) return reader.take();
  // A value still unfinished when the cap was used up is too large, not malformed.
  if (delivered == PER_FILE_DECOMPRESSED_CAP) return SnapshotOverCap{};
  return path_error("Invalid snapshot ", path).caused_by(reader.error());
}

SnapshotFileResult SnapshotFileReader::parse_whole_text(std::string_view text, const std::string& path,
                                                        json::StreamReader& reader, BlockArena* lend_from) {
  // A streamed text shorter than the cap that ended after `text` gets the
  // same decisions: the reader's verdict, never over-cap.
  reader.reset(lend_from);
  if (reader.feed(text) && reader.finish()) return reader.take();
  return path_error("Invalid snapshot ", path).caused_by(reader.error());
}

SnapshotFileResult read_snapshot_file(const std::string& path) {
  SnapshotFileReader reader;
  return reader.read(path);
}

}  // namespace kvostats

// Reading one snapshot file into a snapshot document. The daemon writes each
// snapshot as JSON text, either zlib-compressed or plain; the reader tells the
// two apart by the first two bytes. A file small enough is read whole with one
// call: a zlib one is inflated whole into a cap-sized buffer, a plain one
// shorter than the cap parsed as it is. Every other file, and every zlib file
// that does not inflate cleanly within the cap that way, is decoded as a
// stream through fixed buffers that stops after PER_FILE_DECOMPRESSED_CAP
// decoded bytes. Either way no file can make it read, decode or parse more
// than the cap allows, and the streaming path decides every failure of
// decoding. Only the parsed document survives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kvostats-core/base/error.h"
#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/json_value.h"

namespace kvostats {

/// Most decoded JSON text read from one snapshot file.
inline constexpr std::size_t PER_FILE_DECOMPRESSED_CAP = 8388608;
/// What the scan's retained-size estimate charges every value, and every
/// object member on top of its value, besides the bytes of strings and names.
inline constexpr std::uint64_t RETAINED_VALUE_CHARGE = 32;

/// The decoded text of a file goes on past PER_FILE_DECOMPRESSED_CAP and the
/// value was not complete within it; the caller reports it.
struct SnapshotOverCap {};

/// One of: the snapshot document, over-cap, or an error naming the path
/// ("Failed to open <path>", "Failed to stat <path>", "Refusing to read
/// non-regular snapshot file <path>" or "Invalid snapshot <path>") with the OS or JSON reader error as cause.
using SnapshotFileResult = std::variant<json::Value, SnapshotOverCap, Error>;

/// Asked, once a file's text is decoded or known to come as a stream and
/// before it is parsed, with the most bytes that text can have; false gives
/// the read up (its outcome is then an error that nobody reports).
using TextAdmission = std::function<bool(std::uint64_t text_bytes)>;

/// How long a document read stays valid.
enum class DocumentLife {
  Owned,  ///< the caller owns it
  /// Its blocks are lent by the reader (see json::Value), valid until the
  /// reader's next read: for a document used up before then, whose
  /// thousands of blocks then cost nothing to free.
  UntilNextRead,
};

/// Reads snapshot files one after the other, reusing its buffers and its
/// decompressor between files. Not for use by two threads at once.
class SnapshotFileReader {
 public:
  SnapshotFileReader();
  ~SnapshotFileReader();
  SnapshotFileReader(const SnapshotFileReader&) = delete;
  SnapshotFileReader& operator=(const SnapshotFileReader&) = delete;

  /// Opens `path` without following a final symbolic link and without
  /// blocking, checks that the opened descriptor is a regular file, and
  /// parses its content. The descriptor is closed before returning.
  SnapshotFileResult read(const std::string& path, const TextAdmission& admit = {},
                          DocumentLife life = DocumentLife::Owned);
  /// As read(), with the same outcome, but of a document only the members of
  /// its top-level object named in `members` are built (a document that is
  /// not an object gives null); the rest is never held. For a document,
  /// `estimate` gets the retained-size estimate of the whole document.
  SnapshotFileResult read_members(const std::string& path, const std::vector<std::string_view>& members,
                                  std::uint64_t& estimate, const TextAdmission& admit = {},
                                  DocumentLife life = DocumentLife::Owned);
  /// Ends the document the last read lent now rather than at the next read:
  /// a large one then holds no memory while this reader waits.
  void end_lent();

 private:
  SnapshotFileResult read_with(const std::string& path, json::StreamReader& reader, const TextAdmission& admit,
                               DocumentLife life);
  SnapshotFileResult read_text_with(const std::string& path, json::StreamReader& reader, const TextAdmission& admit,
                                    BlockArena* lend_from);
  /// The outcome for the whole decoded text of a file, shorter than the cap.
  SnapshotFileResult parse_whole_text(std::string_view text, const std::string& path, json::StreamReader& reader,
                                      BlockArena* lend_from);

  struct Buffers;
  std::unique_ptr<Buffers> buffers_;
};

/// Reads one snapshot file (see SnapshotFileReader::read).
SnapshotFileResult read_snapshot_file(const std::string& path);

}  // namespace kvostats

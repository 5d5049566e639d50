// The one destination of the reader's normal output: the --output file or
// standard output. Every write error comes back to the writer as a value; the
// bytes go out through write(2), so nothing is lost in a library buffer.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "kvostats-core/base/error.h"
#include "kvostats-core/base/piece_writer.h"
#include "kvostats-core/base/unique_fd.h"

namespace kvostats {

class OutputSink {
 public:
  /// Bytes held back before they are written to a file.
  static constexpr std::size_t BUFFER_SIZE = 8192;
  /// Bytes held back for standard output that nobody watches line by line.
  static constexpr std::size_t BLOCK_SIZE = 262144;
  /// What a pipe on standard output is widened to, so that a consumer reading
  /// a large output wakes the writer, and is woken, far less often.
  static constexpr int WIDE_PIPE_SIZE = 1 << 20;

  /// Standard output. On a terminal, or on the same file as standard error
  /// (`2>&1`), it is pushed out at every line feed (and whenever the buffer
  /// fills), so each finished line has reached the descriptor, in its place
  /// among the diagnostics, and any error has been reported by the write that
  /// ended it. Anywhere else it goes out in blocks of BLOCK_SIZE, at flush()
  /// and at close(), and a pipe there is widened to WIDE_PIPE_SIZE if the
  /// system lets it.
  static OutputSink standard_output();
  /// An opened file, written in blocks of BUFFER_SIZE bytes.
  static OutputSink file(UniqueFd fd);

  OutputSink(OutputSink&& other) noexcept;
  OutputSink& operator=(OutputSink&& other) noexcept;
  OutputSink(const OutputSink&) = delete;
  OutputSink& operator=(const OutputSink&) = delete;
  /// Releases quietly: a file sink is flushed and closed, errors ignored.
  ~OutputSink();

  /// Writes `bytes`; the error text is the OS error ("No space left on device (os error 28)").
  Result<void> write(std::string_view bytes);
  /// Pushes buffered bytes out.
  Result<void> flush();
  /// Flushes and closes a file sink (standard output stays open), reporting a
  /// failure of either; later writes fail.
  Result<void> close();

  bool is_file() const { return is_file_; }

 private:
  OutputSink(UniqueFd owned, int fd, bool by_line, std::size_t capacity);
  void release() noexcept;
  /// Writes the first `count` buffered bytes and drops them from the buffer.
  Result<void> push(std::size_t count);

  UniqueFd owned_;  ///< the file; empty for standard output
  int fd_ = -1;     ///< where bytes go; -1 once closed
  bool is_file_ = false;
  bool by_line_ = false;  ///< pushed out at every line feed
  std::size_t capacity_ = BUFFER_SIZE;
  std::string buffer_;
};

/// Standard output without `path`; otherwise `path` created or truncated with
/// mode 0666 less the umask. Fails with "Failed to open output file: <path>"
/// and the OS error as cause.
Result<OutputSink> open_output_sink(const std::optional<std::string>& path);

/// The run's one output: the sink opened when the output first needs it (so
/// a run that fails before leaves an output file untouched) and closed once.
class RunOutput {
 public:
  explicit RunOutput(std::optional<std::string> path) : path_(std::move(path)) {}

  /// The sink, opened on the first call (see open_output_sink).
  Result<OutputSink*> sink();
  /// Instead of the sink, the whole output at once: to standard output, or
  /// with a path the file replaced as a whole by a new one with `mode` (see
  /// replace_file), so a reader such as a metrics collector never sees half
  /// of it and a failure leaves the file as it was. Errors: the OS error of
  /// standard output; "Failed to write output file: <path>" caused by the OS
  /// error of the replacement. close() then does nothing more to a file.
  Result<void> write_whole(std::string_view text, mode_t mode);
  /// Opens the sink if nothing did (an empty output still makes its file)
  /// and releases it; a file whose last bytes cannot be written is an error.
  /// Later calls do nothing.
  Result<void> close();
  /// Whether the output is standard output rather than a file of its own.
  bool to_standard_output() const { return !path_; }

 private:
  std::optional<std::string> path_;
  std::optional<OutputSink> sink_;
  bool closed_ = false;
};

/// A piece writer for an output produced in pieces: each piece is one write
/// to `sink`, which must outlive it.
PieceWriter sink_pieces(OutputSink& sink);

}  // namespace kvostats

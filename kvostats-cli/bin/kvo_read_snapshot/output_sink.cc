/*
 * Buffers output bytes and hands them to write(2), either on standard output or on a file
 * descriptor the sink owns. standard_output() chooses between pushing at every line feed and
 * pushing in large blocks, depending on where standard output leads. write() fills buffer_ and
 * push() drains its front, while flush(), close() and the destructor push whatever remains.
 * RunOutput opens its sink only when the output is first needed, closes it once, or replaces a
 * file as a whole through write_whole().
 */
#include "kvostats-cli/bin/kvo_read_snapshot/output_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "kvostats-core/base/atomic_file.h"
#include "kvostats-core/base/fd_io.h"
#include "kvostats-core/base/os_error.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

/// Whether somebody may watch `fd`'s output line by line as it comes: a
/// terminal, or the file standard error also goes to.
bool watched_by_line(int fd) {
  if (::isatty(fd) == 1) return true;
  struct stat out {}, err {};
  // If either fstat fails, the output counts as watched and falls back to line pushing. A matching
  // device and inode means both descriptors lead to the same file, as with 2>&1.
  if (::fstat(fd, &out) != 0 || ::fstat(STDERR_FILENO, &err) != 0) return true;
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

Result<void> write_bytes(int fd, std::string_view bytes) {
  if (auto written = write_all(fd, bytes); !written) return std::unexpected(os_error(written.error()));
  return {};
}

}  // namespace

OutputSink::OutputSink(UniqueFd owned, int fd, bool by_line, std::size_t capacity)
    : owned_(std::move(owned)), fd_(fd), is_file_(static_cast<bool>(owned_)), by_line_(by_line), capacity_(capacity) {
  buffer_.reserve(capacity_);
}

OutputSink OutputSink::standard_output() {
  if (watched_by_line(STDOUT_FILENO)) return OutputSink(UniqueFd(), STDOUT_FILENO, true, BUFFER_SIZE);
  // Only a pipe has a size; where the system allows no more, it stays.
  const int size = ::fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
  if (size >= 0 && size < WIDE_PIPE_SIZE) (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, WIDE_PIPE_SIZE);
  return OutputSink(UniqueFd(), STDOUT_FILENO, false, BLOCK_SIZE);
}

OutputSink OutputSink::file(UniqueFd fd) {
  const int raw = fd.get();
  return OutputSink(std::move(fd), raw, false, BUFFER_SIZE);
}

OutputSink::OutputSink(OutputSink&& other) noexcept
    : owned_(std::move(other.owned_)),
      fd_(std::exchange(other.fd_, -1)),
      is_file_(other.is_file_),
      by_line_(other.by_line_),
      capacity_(other.capacity_),
      buffer_(std::move(other.buffer_)) {
  other.buffer_.clear();
}

OutputSink& OutputSink::operator=(OutputSink&& other) noexcept {
  if (this != &other) {
    // Pending bytes of this sink go to its old descriptor before it takes over the other's.
    release();
    owned_ = std::move(other.owned_);
    fd_ = std::exchange(other.fd_, -1);
    is_file_ = other.is_file_;
    by_line_ = other.by_line_;
    capacity_ = other.capacity_;
    buffer_ = std::move(other.buffer_);
    other.buffer_.clear();
  }
  return *this;
}

OutputSink::~OutputSink() { release(); }

void OutputSink::release() noexcept {
  // Errors are dropped here because release() runs from the destructor and must not throw.
  if (fd_ >= 0 && !buffer_.empty()) (void)write_all(fd_, buffer_);
  buffer_.clear();
  fd_ = -1;
  owned_.reset();
}

Result<void> OutputSink::push(std::size_t count) {
  if (count == 0) return {};
  auto written = write_bytes(fd_, std::string_view(buffer_).substr(0, count));
  // After a failure the pending bytes are dropped: the run ends with the
  // error, and writing them later could only repeat it or reorder the output.
  if (!written) {
    buffer_.clear();
    return written;
  }
  // Only the front is erased, so in line mode an unfinished last line stays buffered.
  buffer_.erase(0, count);
  return {};
}

Result<void> OutputSink::write(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(os_error(EBADF));
  // With capacity 8192 and 8000 bytes buffered, a 500-byte write first pushes the 8000 and then
  // buffers the 500; a 9000-byte write pushes the buffer and goes straight out.
  if (buffer_.size() + bytes.size() > capacity_) {
    if (auto pushed = push(buffer_.size()); !pushed) return pushed;
    // A large block goes out as it is instead of being copied in pieces.
    if (bytes.size() >= capacity_) return write_bytes(fd_, bytes);
  }
  buffer_.append(bytes);
  if (by_line_ && bytes.find('\n') != std::string_view::npos) {
    // Pushes through the last line feed in the buffer: "partial" followed by " line\nmore" pushes
    // 13 bytes and keeps "more".
    return push(buffer_.rfind('\n') + 1);
  }
  return {};
}

Result<void> OutputSink::flush() {
  // A closed sink flushes as a success, whereas write() on it fails with EBADF.
  if (fd_ < 0) return {};
  return push(buffer_.size());
}

Result<void> OutputSink::close() {
  if (fd_ < 0) return {};
  auto flushed = push(buffer_.size());
  // fd_ is cleared before close(), so later writes fail even when the close itself reports an
  // error.
  fd_ = -1;
  if (!is_file_) return flushed;
  // On Linux the descriptor is gone even when close() reports EINTR.
  if (::close(owned_.release()) != 0 && errno != EINTR && flushed) {
    return std::unexpected(os_error(errno));
  }
  return flushed;
}

Result<OutputSink> open_output_sink(const std::optional<std::string>& path) {
  if (!path) return OutputSink::standard_output();
  UniqueFd fd(::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) {
    // errno is saved at once, before building the message can disturb it.
    const int err = errno;
    return std::unexpected(
        Error("Failed to open output file: " + utf8_lossy(*path)).caused_by(os_error(err)));
  }
  return OutputSink::file(std::move(fd));
}

Result<OutputSink*> RunOutput::sink() {
  if (!sink_) {
    auto opened = open_output_sink(path_);
    if (!opened) return std::unexpected(std::move(opened.error()));
    // Opened at most once: every later call returns the same sink.
    sink_.emplace(std::move(*opened));
  }
  return &*sink_;
}

Result<void> RunOutput::write_whole(std::string_view text, mode_t mode) {
  if (!path_) {
    auto opened = sink();
    if (!opened) return std::unexpected(std::move(opened.error()));
    return (*opened)->write(text);
  }
  // Set before replacing, so close() never opens the sink and truncates the file afterwards, even
  // when the replacement failed.
  closed_ = true;
  if (auto replaced = replace_file(*path_, text, mode); !replaced) {
    return std::unexpected(
        Error("Failed to write output file: " + utf8_lossy(*path_)).caused_by(os_error(replaced.error())));
  }
  return {};
}

Result<void> RunOutput::close() {
  if (closed_) return {};
  auto opened = sink();
  if (!opened) return std::unexpected(std::move(opened.error()));
  // Marked closed before closing, so a failed close is not retried by a later call.
  closed_ = true;
  return (*opened)->close();
}

PieceWriter sink_pieces(OutputSink& sink) {
  return PieceWriter([&sink](std::string_view piece) { return sink.write(piece); });
}

}  // namespace kvostats

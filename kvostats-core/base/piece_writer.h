// Text too large to hold whole, passed on while it is produced: bytes gather
// in a buffer and go to a consumer whenever a piece of PIECE_SIZE bytes is
// ready. The first failure of the consumer stops the writing: it is kept, no
// later piece is delivered, and the producer learns it at its next check.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "kvostats-core/base/error.h"

namespace kvostats {

class PieceWriter {
 public:
  /// Receives each piece; a failure ends the writing.
  using Consumer = std::function<Result<void>(std::string_view)>;
  /// Large enough that a piece costs one system call among many bytes.
  static constexpr std::size_t PIECE_SIZE = 65536;

  explicit PieceWriter(Consumer consumer, std::size_t piece_size = PIECE_SIZE);

  /// The buffer a producer appends to; a checkpoint hands it on when full.
  std::string& text() { return text_; }

  /// Delivers the buffer once it holds a piece. False once any delivery has
  /// failed: the producer then stops.
  bool checkpoint() { return text_.size() < piece_size_ ? ok() : deliver(); }

  /// Appends `bytes` and checkpoints.
  bool append(std::string_view bytes) {
    text_.append(bytes);
    return checkpoint();
  }

  /// Hands on what the buffer holds, then `bytes` as they are, with no copy:
  /// for a large text that is ready whole. False once any delivery has failed.
  bool pass(std::string_view bytes);

  bool ok() const { return status_.has_value(); }

  /// Delivers the rest; returns the first failure of any delivery.
  Result<void> finish();

 private:
  bool deliver();

  Consumer consumer_;
  std::size_t piece_size_;
  std::string text_;
  Result<void> status_;
};

}  // namespace kvostats

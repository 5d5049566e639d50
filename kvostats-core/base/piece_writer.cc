#include "kvostats-core/base/piece_writer.h"

#include <utility>

namespace kvostats {

PieceWriter::PieceWriter(Consumer consumer, std::size_t piece_size)
    : consumer_(std::move(consumer)), piece_size_(piece_size) {
  text_.reserve(piece_size_);
}

bool PieceWriter::deliver() {
  if (ok() && !text_.empty()) status_ = consumer_(text_);
  // After a failure the bytes are dropped: nothing reaches the consumer again.
  text_.clear();
  return ok();
}

bool PieceWriter::pass(std::string_view bytes) {
  if (!deliver()) return false;
  if (!bytes.empty()) status_ = consumer_(bytes);
  return ok();
}

Result<void> PieceWriter::finish() {
  deliver();
  return status_;
}

}  // namespace kvostats

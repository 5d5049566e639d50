/*
 * Collects `write`'s pieces into one string and refuses any piece larger than the room left (limit
 * minus current size, never negative); finish() decides whether text or nothing comes back.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/bounded_text.h"

#include <string_view>

namespace kvostats {

std::optional<std::string> bounded_text(const std::function<bool(PieceWriter&)>& write, std::size_t limit) {
  std::string text;
  PieceWriter out([&text, limit](std::string_view piece) -> Result<void> {
    if (piece.size() > limit - text.size()) return std::unexpected(Error("over the bound"));
    text.append(piece);
    return {};
  });
  (void)write(out);
  if (!out.finish()) return std::nullopt;
  return text;
}

}  // namespace kvostats

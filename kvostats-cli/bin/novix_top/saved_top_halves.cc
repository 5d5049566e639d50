#include "kvostats-cli/bin/novix_top/saved_top_halves.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kvostats-cli/bin/novix_top/saved_top_direct.h"
#include "kvostats-core/base/background_task.h"
#include "kvostats-core/base/json_reader.h"

namespace kvostats {
namespace {

constexpr std::size_t PIECE_SIZE = 65536;
// Boundaries tried by the second thread before it leaves the whole document
// to the first.
constexpr std::size_t MAX_BOUNDARIES = 8;
constexpr std::size_t TO_THE_END = std::size_t(-1);
// What the second part is read behind, and what ends the first.
constexpr std::string_view OPENING = "{\"users\":[";
constexpr std::string_view CLOSING = "]}";

// Where one user may end and the next begin: a '}' and a '{' with one comma
// and JSON white space only between them.
struct Boundary {
  std::size_t end_of_user;  ///< just after the '}'
  std::size_t next_user;    ///< at the '{'
};

std::vector<Boundary> boundaries_in(std::string_view window, std::size_t offset) {
  std::vector<Boundary> found;
  for (std::size_t at = window.find('}'); at != std::string_view::npos && found.size() < MAX_BOUNDARIES;
       at = window.find('}', at + 1)) {
    std::size_t i = at + 1;
    while (i < window.size() && json::is_json_space(window[i])) ++i;
    if (i == window.size() || window[i] != ',') continue;
    ++i;
    while (i < window.size() && json::is_json_space(window[i])) ++i;
    if (i < window.size() && window[i] == '{') found.push_back({offset + at + 1, offset + i});
  }
  return found;
}

// Feeds the bytes from `from` up to `to` (or the end of the document) to
// `reader`: false when a read fails, the document ends before `to`, or the
// reader refuses.
bool feed_range(SavedTopDirectReader& reader, const ReadAt& read_at, std::size_t from, std::size_t to) {
  const auto piece = std::make_unique<char[]>(PIECE_SIZE);
  while (from < to) {
    const auto n = read_at(from, std::span<char>(piece.get(), std::min(PIECE_SIZE, to - from)));
    if (!n) return false;
    if (*n == 0) return to == TO_THE_END;
    if (!reader.feed(std::string_view(piece.get(), *n))) return false;
    from += *n;
  }
  return true;
}

struct SecondHalf {
  Boundary at;
  SavedTopData data;
  SavedTopRoot root;
};

// The document from the first boundary at which it reads to the end behind
// the stand-in opening.
std::optional<SecondHalf> read_second_half(const ReadAt& read_at, std::string_view window, std::size_t window_at,
                                           const std::vector<Boundary>& boundaries, std::size_t size,
                                           bool keep_domains) {
  for (const Boundary& b : boundaries) {
    SavedTopDirectReader reader(size - std::min(size, b.next_user), keep_domains);
    if (!reader.feed(OPENING) || !reader.feed(window.substr(b.next_user - window_at)) ||
        !feed_range(reader, read_at, window_at + window.size(), TO_THE_END)) {
      continue;
    }
    if (auto data = reader.finish()) return SecondHalf{b, std::move(*data), reader.root()};
  }
  return std::nullopt;
}

// The two parts as one document. A top-level member met in both is one
// given twice, which the document may not have.
std::optional<SavedTopData> joined(SavedTopData head, const SavedTopRoot& head_root, SecondHalf tail) {
  if ((head_root.members & tail.root.members) != ROOT_USERS) return std::nullopt;
  std::vector<std::string> twice;
  std::set_intersection(head_root.unknown.begin(), head_root.unknown.end(), tail.root.unknown.begin(),
                        tail.root.unknown.end(), std::back_inserter(twice));
  if (!twice.empty()) return std::nullopt;
  if ((tail.root.members & ROOT_TIMESTAMP) != 0) head.timestamp = tail.data.timestamp;
  if ((tail.root.members & ROOT_RESELLERS) != 0) head.resellers = std::move(tail.data.resellers);
  head.users.insert(head.users.end(), std::make_move_iterator(tail.data.users.begin()),
                    std::make_move_iterator(tail.data.users.end()));
  return head;
}

}  // namespace

std::optional<SavedTopData> read_saved_top_in_one(const ReadAt& read_at, std::size_t size, bool keep_domains) {
  SavedTopDirectReader reader(size, keep_domains);
  if (!feed_range(reader, read_at, 0, TO_THE_END)) return std::nullopt;
  return reader.finish();
}

std::optional<SavedTopData> read_saved_top_in_halves(const ReadAt& read_at, std::size_t size, std::size_t middle,
                                                     bool keep_domains) {
  std::string window(PIECE_SIZE, '\0');
  const auto got = read_at(middle, window);
  if (!got) return std::nullopt;
  window.resize(*got);
  const std::vector<Boundary> boundaries = boundaries_in(window, middle);
  if (boundaries.empty()) return read_saved_top_in_one(read_at, size, keep_domains);

  BackgroundTask<std::optional<SecondHalf>> second([&read_at, &window, middle, &boundaries, size, keep_domains] {
    return read_second_half(read_at, window, middle, boundaries, size, keep_domains);
  });
  const std::size_t first_end = boundaries.front().end_of_user;
  // Room for every user: the second part's are moved in after the first's.
  SavedTopDirectReader first(size, keep_domains);
  // A beginning that is refused is a document that is refused.
  const bool head_read = feed_range(first, read_at, 0, first_end);
  std::optional<SecondHalf> tail = second.get();
  if (!head_read) return std::nullopt;
  if (!tail) {
    if (!feed_range(first, read_at, first_end, TO_THE_END)) return std::nullopt;
    return first.finish();
  }
  if (!feed_range(first, read_at, first_end, tail->at.end_of_user)) return std::nullopt;
  std::optional<SavedTopData> head = first.feed(CLOSING) ? first.finish() : std::nullopt;
  // The boundary was not between two users after all.
  if (!head || !first.root().users_closed_last) return read_saved_top_in_one(read_at, size, keep_domains);
  return joined(std::move(*head), first.root(), std::move(*tail));
}

}  // namespace kvostats

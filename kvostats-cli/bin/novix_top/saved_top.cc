#include "kvostats-cli/bin/novix_top/saved_top.h"

#include <ctime>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kvostats-cli/bin/novix_top/report_figures.h"
#include "kvostats-core/base/fd_io.h"
#include "kvostats-core/base/file_text.h"
#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/json_record.h"
#include "kvostats-core/base/record_document.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

using json::Need;

// Only an "any" member can nest this deep; deeper documents are refused.
constexpr json::ReaderOptions READER_OPTIONS{.max_depth = 128, .duplicates = json::Duplicates::Error};
// A user's record takes some 400 bytes of the daemon's text.
constexpr std::size_t BYTES_PER_USER_ESTIMATE = 300;

// The members of each record of the document, in the order they are checked.
struct TopSchema {
  template <typename Visit>
  static bool members(SavedTopData& r, Visit&& m) {
    return m(Need::Optional, "timestamp", r.timestamp) && m(Need::Optional, "users", r.users) &&
           m(Need::Optional, "resellers", r.resellers);
  }
  template <typename Visit>
  static bool members(TopUser& r, Visit&& m) {
    return m(Need::Required, "id", r.id) && m(Need::Optional, "username", r.username) &&
           m(Need::Optional, "domain", r.domain) && m(Need::Optional, "reseller", r.reseller) &&
           m(Need::Required, "usage", r.usage) && m(Need::Required, "limit", r.limit) &&
           m(Need::Optional, "restricted", r.restricted) && m(Need::Optional, "restriction", r.restriction) &&
           m(Need::Optional, "domains", r.domains);
  }
  template <typename Visit>
  static bool members(CpuUsage& r, Visit&& m) {
    return m(Need::Required, "all", r.all) && m(Need::Optional, "mysql", r.mysql);
  }
  template <typename Visit>
  static bool members(TopDomain& r, Visit&& m) {
    return m(Need::Required, "id", r.id) && m(Need::Optional, "name", r.name) &&
           m(Need::Optional, "docroot", r.docroot) && m(Need::Required, "usage", r.usage) &&
           m(Need::Required, "limit", r.limit);
  }
  /// An account's or a domain's usage or limits: a field for each figure
  /// that has one, as the list of figures names it.
  template <typename Figures, typename Visit>
    requires std::is_same_v<Figures, TopUsage> || std::is_same_v<Figures, DomainMetrics>
  static bool members(Figures& r, Visit&& m) {
    return visit_figure_fields(
        r, [&m](const ReportFigure& figure, auto& field) { return m(Need::Required, figure.member, field); });
  }
  template <typename Visit>
  static bool members(DomainScalar& r, Visit&& m) {
    return m(Need::Required, "all", r.all);
  }
  template <typename Visit>
  static bool members(Restriction& r, Visit&& m) {
    return m(Need::Required, "reason", r.reason) && m(Need::Required, "time", r.time);
  }
};

// The whole document read into one tree, then decoded: the way that names
// the first problem of a document with its line and column.
Result<SavedTopData> parse_whole_tree(std::string_view text) {
  return json::decode_document<TopSchema, SavedTopData>(text, READER_OPTIONS);
}

// Reads the document from the pieces `feed` hands to the reader, decoding
// each user from the reader's events as it is read, by the same rules as in
// the whole tree: no tree ever holds the thousands of users. Nothing when the
// text or a record is refused: the whole tree then names the first problem,
// as only a decoding in the document's order can.
template <typename Feed>
std::optional<SavedTopData> parse_user_by_user(std::size_t size, Feed&& feed) {
  // Room for as many users as the text may hold spares copying a growing
  // list; room never used is address space whose pages are never touched.
  std::vector<TopUser> users;
  users.reserve(size / BYTES_PER_USER_ESTIMATE);
  return json::decode_streamed<TopSchema>(&SavedTopData::users, std::move(users), READER_OPTIONS,
                                          std::forward<Feed>(feed));
}

// Feeds the open file to the reader in pieces; false when a read fails or
// the reader refuses the text.
bool feed_file(const OpenedFile& file, json::StreamReader& reader) {
  constexpr std::size_t PIECE = 65536;
  std::string piece(PIECE, '\0');
  for (std::size_t offset = 0;;) {
    const auto n = read_some_at(file.fd.get(), piece.data(), piece.size(), offset);
    if (!n) return false;
    if (*n == 0) return true;
    if (!reader.feed(std::string_view(piece.data(), *n))) return false;
    offset += *n;
  }
}

SavedTopData empty_document_of_now() {
  SavedTopData empty;
  empty.timestamp = static_cast<double>(std::time(nullptr));
  return empty;
}

}  // namespace

Result<SavedTopData> parse_saved_top(std::string_view text) {
  if (auto data = parse_user_by_user(text.size(), [text](json::StreamReader& r) { return r.feed(text); })) return std::move(*data);
  return parse_whole_tree(text);
}

namespace {

// The saved document at `path`; nothing when the file is missing,
// unreadable or not UTF-8.
std::optional<Result<SavedTopData>> read_saved_document(std::string_view path) {
  const auto file = open_regular_file(std::string(path));
  if (!file) return std::nullopt;
  // A text the reader accepts is valid UTF-8: outside strings JSON allows
  // ASCII only, and the reader checks every string.
  if (auto data = parse_user_by_user(file->size, [&file](json::StreamReader& r) { return feed_file(*file, r); })) {
    return std::move(*data);
  }
  const auto text = read_from_start(*file);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  auto data = parse_whole_tree(*text);
  if (!data) {
    return Result<SavedTopData>(
        std::unexpected(Error("Failed to parse " + utf8_lossy(path)).caused_by(data.error())));
  }
  return std::move(*data);
}

}  // namespace

Result<SavedTopData> read_saved_top(std::string_view path) {
  auto document = read_saved_document(path);
  if (!document) return empty_document_of_now();
  return std::move(*document);
}

std::optional<double> read_saved_time(std::string_view path) {
  const auto document = read_saved_document(path);
  if (!document || !*document) return std::nullopt;
  return (*document)->timestamp;
}

}  // namespace kvostats

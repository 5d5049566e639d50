// A whole JSON document decoded by its record declaration (json_record.h),
// in one of two ways that accept exactly the same documents and decode them
// the same: read into one tree and decoded by RecordTree, which names the
// first problem; or streamed, the entries of one large member decoded by
// RecordEvents as the text is read, which only tells whether the document was
// good. A caller streams what may be large and, when that is refused, decodes
// the whole tree for the error. The product and the tests of the engines both
// decode through these two functions.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "kvostats-core/base/error.h"
#include "kvostats-core/base/json_decode.h"
#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/json_record.h"
#include "kvostats-core/base/json_value.h"
#include "kvostats-core/base/record_events.h"
#include "kvostats-core/base/record_tree.h"

namespace kvostats::json {

/// The document `text` read whole with `options` (and no handoff) and decoded
/// as a `T` of `Schema`. Errors: the reader's, else the first problem in the
/// order the members are declared, with its line and column.
template <typename Schema, typename T>
Result<T> decode_document(std::string_view text, const ReaderOptions& options) {
  const auto root = parse(text, options);
  if (!root) return std::unexpected(root.error());
  RecordTree<Schema> tree(text);
  T out;
  if (!tree.decode(Node::root(*root), out)) return std::unexpected(std::move(tree.error));
  return out;
}

/// The document that `feed` hands to a reader, decoded as a `T` of `Schema`
/// by the rules of decode_document: the entries of its member `entries_of`
/// (the elements of a list, or the entries of an object of named entries) from
/// the reader's events, added to `entries` as they are read, so that no tree
/// ever holds them all; the rest of the document, where they stand empty, from
/// its tree. `feed(StreamReader&)` gives the reader the text, in pieces, and
/// returns false when a read fails or the reader refuses a piece. `options`
/// has no handoff. Nothing when the text or a record is refused, or when
/// `Schema` does not declare the member: decode_document names the problem.
template <typename Schema, typename T, typename Entries, typename Feed>
std::optional<T> decode_streamed(Entries T::*entries_of, Entries entries, ReaderOptions options, Feed&& feed) {
  static_assert(record_detail::is_vector<Entries> || record_detail::is_map<Entries>);
  T out;
  const std::string_view name = declared_name<Schema>(out, out.*entries_of);
  if (name.empty()) return std::nullopt;
  RecordEvents<Schema> events(entries, options.duplicates);
  const ItemHandoff handoff{name, &events, record_detail::is_map<Entries>};
  options.handoff = &handoff;
  StreamReader reader(options);
  if (!feed(reader) || !reader.finish()) return std::nullopt;
  const Value rest = reader.take();
  if (!RecordTree<Schema>({}).decode(Node::root(rest), out)) return std::nullopt;
  out.*entries_of = std::move(entries);
  return out;
}

}  // namespace kvostats::json

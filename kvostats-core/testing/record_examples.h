// Records of every field kind, and the two ways of decoding them from one
// document, for the tests and the fuzz target that check the record engines
// against each other. Both go through the functions the product decodes
// with (record_document.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kvostats-core/base/error.h"
#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/json_record.h"
#include "kvostats-core/base/json_value.h"
#include "kvostats-core/base/record_document.h"

namespace kvostats::json::examples {

struct Inner {
  double all = 0;
  Value any;

  friend bool operator==(const Inner&, const Inner&) = default;
};

struct Item {
  std::uint32_t id = 0;
  std::string name;
  std::optional<std::string> note;
  std::int64_t time = 0;
  bool flag = false;
  Inner inner;
  std::optional<Inner> maybe;
  std::vector<Inner> list;
  std::vector<Value> anys;
  std::unordered_map<std::string, Inner> named;

  friend bool operator==(const Item&, const Item&) = default;
};

using Items = std::vector<Item>;
using ItemsByName = std::unordered_map<std::string, Item>;

/// The document around the entries: exactly one member "items".
template <typename Root>
struct Document {
  Root items;

  friend bool operator==(const Document&, const Document&) = default;
};

struct Schema {
  template <typename Visit>
  static bool members(Item& r, Visit&& m) {
    return m(Need::Required, "id", r.id) && m(Need::Optional, "name", r.name) && m(Need::Optional, "note", r.note) &&
           m(Need::Optional, "time", r.time) && m(Need::Optional, "flag", r.flag) &&
           m(Need::Required, "inner", r.inner) && m(Need::Optional, "maybe", r.maybe) &&
           m(Need::Optional, "list", r.list) && m(Need::Optional, "anys", r.anys) &&
           m(Need::Optional, "named", r.named);
  }
  template <typename Visit>
  static bool members(Inner& r, Visit&& m) {
    return m(Need::Required, "all", r.all) && m(Need::Optional, "any", r.any);
  }
  template <typename Root, typename Visit>
  static bool members(Document<Root>& r, Visit&& m) {
    return m(Need::Required, "items", r.items);
  }
};

/// A feed for decode_streamed: `text` in pieces of `piece` bytes. The text
/// must outlive the feed.
inline auto in_pieces(std::string_view text, std::size_t piece) {
  return [text, piece](StreamReader& reader) {
    for (std::size_t i = 0; i < text.size(); i += piece) {
      if (!reader.feed(text.substr(i, piece))) return false;
    }
    return true;
  };
}

// The document that holds `entries` as its member "items", an object when
// the entries are named.
template <typename Root>
inline std::string document_of(std::string_view entries) {
  const bool named = std::is_same_v<Root, ItemsByName>;
  return std::string(R"({"items": )") + (named ? "{" : "[") + std::string(entries) + (named ? "}}" : "]}");
}

/// The entries decoded from the tree, or the first problem's text.
template <typename Root>
Result<Root> by_tree(std::string_view entries, Duplicates names = Duplicates::Error) {
  auto document = decode_document<Schema, Document<Root>>(document_of<Root>(entries), {.duplicates = names});
  if (!document) return std::unexpected(std::move(document.error()));
  return std::move(document->items);
}

/// The entries decoded from the events of the text fed in pieces of `piece`
/// bytes, the rest of the document from its tree.
template <typename Root>
std::optional<Root> by_events(std::string_view entries, std::size_t piece, Duplicates names = Duplicates::Error) {
  const std::string text = document_of<Root>(entries);
  auto document =
      decode_streamed<Schema>(&Document<Root>::items, Root(), {.duplicates = names}, in_pieces(text, piece));
  if (!document) return std::nullopt;
  return std::move(document->items);
}

}  // namespace kvostats::json::examples

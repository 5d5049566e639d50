// The checks under the typed decoding of the JSON documents that helpers and
// the daemon hand the top report (panel answers, limits, usage cache, saved
// top document; see json_record.h). The document is first read into the value
// model (duplicate members rejected, or kept where every entry of a repeated
// name counts); these checks then take kinds and members, and every error
// names the line and column of the offending value in the original text
// ("missing field `email` at line 1 column 57"). Positions are worked out
// only when an error is reported, so a good document costs nothing extra.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvostats-core/base/error.h"
#include "kvostats-core/base/json_value.h"

namespace kvostats::json {

/// A value together with the way from the document root to it. A node
/// refers to its parent: the parent must outlive it.
struct Node {
  const Value& value;
  const Node* parent = nullptr;
  std::string_view key;  ///< member name, when the parent is an object
  /// The element index when the parent is an array; when it is an object (one
  /// made keeping repeated names), how many members of that name come before
  /// this one in the text.
  std::size_t index = 0;

  static Node root(const Value& v) { return Node{v, nullptr, {}, 0}; }
  Node member(std::string_view name, const Value& v, std::size_t earlier = 0) const {
    return Node{v, this, name, earlier};
  }
  Node item(std::size_t i, const Value& v) const { return Node{v, this, {}, i}; }
};

class Decoder {
 public:
  explicit Decoder(std::string_view text) : text_(text) {}

  /// Fails unless `at` is an object (or array).
  Result<void> object(const Node& at) const;
  Result<void> array(const Node& at) const;
  /// The member `name` of the object `at`: "missing field `name`" when absent,
  /// "duplicate field `name`" when an object made keeping repeated names
  /// holds it more than once.
  Result<Node> required(const Node& at, std::string_view name) const;
  /// As required, but nothing when the member is absent.
  Result<std::optional<Node>> optional(const Node& at, std::string_view name) const;
  /// Calls `decode(member)`, returning Result<void>, for each member of the
  /// object `at` in name order (members sharing a name in text order) up to
  /// the first error, which it returns.
  template <typename F>
  Result<void> each_member(const Node& at, F&& decode) const {
    if (auto ok = object(at); !ok) return ok;
    const auto members = at.value.members();
    std::size_t earlier = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
      earlier = i > 0 && members[i].key() == members[i - 1].key() ? earlier + 1 : 0;
      if (auto ok = decode(at.member(members[i].key(), members[i].value, earlier)); !ok) return ok;
    }
    return {};
  }
  /// The members of the object `at` in the order of the text. It reads the
  /// text again: for error paths that must name the first problem in the text.
  std::vector<Node> members_in_text_order(const Node& at) const;

  Result<std::uint32_t> u32(const Node& at) const;
  Result<std::int64_t> i64(const Node& at) const;
  /// Any JSON number, as a double.
  Result<double> f64(const Node& at) const;
  Result<std::string> text(const Node& at) const;
  Result<bool> boolean(const Node& at) const;

 private:
  /// `what` followed by " at line L column C" of the end of `at`'s value.
  std::string error(const Node& at, std::string_view what) const;
  /// "invalid type: <description of the value>, expected <expected>" at `at`.
  std::string invalid_type(const Node& at, std::string_view expected) const;
  std::string duplicate(const Node& at, std::string_view name) const;

  std::string_view text_;
};

/// The rules of the scalar fields, shared by Decoder and the record engines:
/// nothing when `v` does not qualify.
/// Any number, as a double.
inline std::optional<double> f64_of(const Value& v) {
  return v.is_number() ? std::optional<double>(v.to_double()) : std::nullopt;
}
/// A non-negative integer of at most 32 bits.
inline std::optional<std::uint32_t> u32_of(const Value& v) {
  if (v.kind() != Kind::UInt || v.as_uint() > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(v.as_uint());
}
/// An integer of at most 64 bits with its sign.
inline std::optional<std::int64_t> i64_of(const Value& v) { return v.to_int64(); }
inline std::optional<bool> bool_of(const Value& v) {
  return v.is_bool() ? std::optional<bool>(v.as_bool()) : std::nullopt;
}

}  // namespace kvostats::json

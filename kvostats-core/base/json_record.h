// Typed records read from JSON by one declaration each. A schema names each
// record's members once, in the order they are checked, as required or
// optional, with the field each one fills. Two engines read every record so
// declared, by the same rules: RecordTree (record_tree.h) from a tree, and
// RecordEvents (record_events.h) from the reader's events as the text is
// read. record_document.h composes them into the two ways a document is
// decoded, the ways the product and the tester both use.
// A schema is a type with, for each record type R it declares,
//   template <typename Visit> static bool members(R& r, Visit&& visit)
// returning visit(Need, "name", r.field) && ... for each member in turn.
// Fields are records, double (any number), std::uint32_t, std::int64_t, bool,
// std::string, Value (any value), std::optional<T> (null or a T),
// std::vector<T> (an array of T) and std::unordered_map<std::string, T> (an
// object of T by name; of a name given twice, in a document that keeps
// repeated names, the later entry wins, each entry checked). A record has at
// most 64 members.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace kvostats::json {

enum class Need : bool { Required, Optional };

namespace record_detail {

struct AnyMember {
  template <typename F>
  bool operator()(Need, std::string_view, F&) const {
    return true;
  }
};

template <typename T>
inline constexpr bool is_optional = false;
template <typename T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <typename T>
inline constexpr bool is_vector = false;
template <typename T>
inline constexpr bool is_vector<std::vector<T>> = true;

template <typename T>
inline constexpr bool is_map = false;
template <typename T>
inline constexpr bool is_map<std::unordered_map<std::string, T>> = true;

template <typename>
inline constexpr bool unsupported = false;

}  // namespace record_detail

/// Whether `Schema` declares the members of `T`.
template <typename Schema, typename T>
concept RecordOf = requires(T& r) { Schema::members(r, record_detail::AnyMember{}); };

/// The name under which `Schema` declares `field`, a member of `record`;
/// empty when it declares no such member.
template <typename Schema, typename T, typename F>
  requires RecordOf<Schema, T>
std::string_view declared_name(T& record, const F& field) {
  std::string_view name;
  Schema::members(record, [&](Need, std::string_view member, auto& candidate) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(candidate)>, F>) {
      if (&candidate == &field) {
        name = member;
        return false;
      }
    }
    return true;
  });
  return name;
}

}  // namespace kvostats::json

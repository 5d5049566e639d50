// The tree engine of the record declarations (json_record.h): decodes a
// record from a value read whole, and names the first problem, in the order
// the members are declared, with its line and column ("missing field `pno`
// at line 3 column 9").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kvostats-core/base/error.h"
#include "kvostats-core/base/json_decode.h"
#include "kvostats-core/base/json_record.h"
#include "kvostats-core/base/json_value.h"

namespace kvostats::json {

/// Decodes records of `Schema` from a tree read from `text`; the first
/// problem, in the order the members are declared, is kept in `error`.
template <typename Schema>
class RecordTree {
 public:
  /// `text` places errors; it may be empty where none is reported.
  explicit RecordTree(std::string_view text) : d_(text) {}

  Error error;

  template <typename T>
  bool decode(const Node& n, T& out) {
    if constexpr (RecordOf<Schema, T>) {
      return take(d_.object(n)) && Schema::members(out, [&](Need need, std::string_view name, auto& field) {
               return need == Need::Required ? required(n, name, field) : optional(n, name, field);
             });
    } else if constexpr (record_detail::is_optional<T>) {
      if (n.value.is_null()) return true;
      return decode(n, out.emplace());
    } else if constexpr (record_detail::is_vector<T>) {
      if (!take(d_.array(n))) return false;
      const auto items = n.value.items();
      out.reserve(items.size());
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (!decode(n.item(i, items[i]), out.emplace_back())) return false;
      }
      return true;
    } else if constexpr (record_detail::is_map<T>) {
      // Entries in name order, and those of one name in the order of the text.
      if (n.value.is_object()) out.reserve(n.value.members().size());
      return take(d_.each_member(n, [&](const Node& entry) -> Result<void> {
        typename T::mapped_type value;
        if (!decode(entry, value)) return std::unexpected(std::move(error));
        out.insert_or_assign(std::string(entry.key), std::move(value));
        return {};
      }));
    } else if constexpr (std::is_same_v<T, Value>) {
      out = n.value;
      return true;
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!n.value.is_string()) return take(d_.text(n));
      out.assign(n.value.as_string());
      return true;
    } else if constexpr (std::is_same_v<T, double>) {
      return take(d_.f64(n), out);
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
      return take(d_.u32(n), out);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      return take(d_.i64(n), out);
    } else if constexpr (std::is_same_v<T, bool>) {
      return take(d_.boolean(n), out);
    } else {
      static_assert(record_detail::unsupported<T>, "no rule decodes this field type");
    }
  }

 private:
  template <typename T>
  bool required(const Node& obj, std::string_view name, T& out) {
    auto member = d_.required(obj, name);
    return member ? decode(*member, out) : fail(std::move(member.error()));
  }

  /// An absent member leaves `out` at its default.
  template <typename T>
  bool optional(const Node& obj, std::string_view name, T& out) {
    auto member = d_.optional(obj, name);
    if (!member) return fail(std::move(member.error()));
    return !*member || decode(**member, out);
  }

  template <typename T>
  bool take(Result<T>&& r, T& out) {
    if (!r) return fail(std::move(r.error()));
    out = std::move(*r);
    return true;
  }
  template <typename T>
  bool take(Result<T>&& r) {
    return r.has_value() || fail(std::move(r.error()));
  }

  bool fail(Error&& e) {
    error = std::move(e);
    return false;
  }

  Decoder d_;
};

}  // namespace kvostats::json

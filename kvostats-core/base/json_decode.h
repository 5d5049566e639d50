// Typed decoding of the small JSON documents that helpers and the daemon hand
// the top report (panel answers, limits, usage cache, saved top document).
// The document is first read into the value model with duplicate members
// rejected; these helpers then check kinds and members, and every error names
// the line and column of the offending value in the original text ("missing
// field `email` at line 1 column 57"). Positions are worked out only when an
// error is reported, so a good document costs nothing extra.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kvostats-core/base/error.h"
#include "kvostats-core/base/json_value.h"

namespace kvostats::json {

/// A value together with the way from the document root to it.
struct Node {
  const Value& value;
  const Node* parent = nullptr;
  std::string_view key;   ///< member name, when the parent is an object
  std::size_t index = 0;  ///< element index, when the parent is an array

  static Node root(const Value& v) { return Node{v, nullptr, {}, 0}; }
  Node member(std::string_view name, const Value& v) const { return Node{v, this, name, 0}; }
  Node item(std::size_t i, const Value& v) const { return Node{v, this, {}, i}; }
};

class Decoder {
 public:
  explicit Decoder(std::string_view text) : text_(text) {}

  /// `what` followed by " at line L column C" of the end of `at`'s value.
  std::string error(const Node& at, std::string_view what) const;
  /// "invalid type: <description of the value>, expected <expected>" at `at`.
  std::string invalid_type(const Node& at, std::string_view expected) const;

  /// Fails unless `at` is an object (or array).
  TextResult<void> object(const Node& at) const;
  TextResult<void> array(const Node& at) const;
  /// The member `name` of the object `at`: "missing field `name`" when absent.
  TextResult<Node> required(const Node& at, std::string_view name) const;

  TextResult<std::uint32_t> u32(const Node& at) const;
  TextResult<std::int64_t> i64(const Node& at) const;
  /// Any JSON number, as a double.
  TextResult<double> f64(const Node& at) const;
  TextResult<std::string> text(const Node& at) const;
  TextResult<bool> boolean(const Node& at) const;

 private:
  std::string_view text_;
};

/// A short description of a value's kind and content, as in "string \"x\"".
std::string describe(const Value& v);

}  // namespace kvostats::json

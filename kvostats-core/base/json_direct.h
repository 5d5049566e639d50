// The fast way through a typed document: its text read by the strict parser
// of json_reader, with the same options, and each event handed straight to a
// shape that fills the document's records, with no general tree in between.
// Names and strings come whole, numbers as the reader's values. A shape that
// meets anything it cannot fill exactly as the tree decoder would gives up;
// its caller then decodes through the tree, which names the problem.
#pragma once

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/json_value.h"

namespace kvostats::json {
namespace detail {

// The strict parser's options: no comments, no trailing commas, valid UTF-8
// only, nesting at most `max_depth` deep.
inline boost::json::parse_options strict_parse_options(std::size_t max_depth) {
  boost::json::parse_options o;
  o.max_depth = max_depth;
  o.allow_comments = false;
  o.allow_trailing_commas = false;
  o.allow_invalid_utf8 = false;
  return o;
}

// Joins the parts of names, strings and numbers, reads numbers as the reader
// does, and stops the parse once the shape gives up.
template <typename Shape>
class DirectHandler {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  explicit DirectHandler(Shape& shape) : shape_(shape) {}

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }
  bool on_object_begin(boost::json::error_code& ec) { return go_on(shape_.object_begin(), ec); }
  bool on_object_end(std::size_t, boost::json::error_code& ec) { return go_on(shape_.object_end(), ec); }
  bool on_array_begin(boost::json::error_code& ec) { return go_on(shape_.array_begin(), ec); }
  bool on_array_end(std::size_t, boost::json::error_code& ec) { return go_on(shape_.array_end(), ec); }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) { return part(s); }
  bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code& ec) {
    const bool ok = shape_.key(whole(s));
    text_.clear();
    return go_on(ok, ec);
  }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) { return part(s); }
  bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code& ec) {
    const bool ok = shape_.string(whole(s));
    text_.clear();
    return go_on(ok, ec);
  }
  bool on_number_part(boost::json::string_view s, boost::json::error_code&) { return part(s); }
  // As the reader: integers as the parser converts them, except that it
  // reads -0 as the integer 0; every other number read again from its text.
  bool on_int64(std::int64_t i, boost::json::string_view s, boost::json::error_code& ec) {
    if (i == 0) return number_text(s, ec);
    text_.clear();
    return go_on(shape_.number(Value::integer(i)), ec);
  }
  bool on_uint64(std::uint64_t u, boost::json::string_view, boost::json::error_code& ec) {
    text_.clear();
    return go_on(shape_.number(Value::uinteger(u)), ec);
  }
  bool on_double(double, boost::json::string_view s, boost::json::error_code& ec) { return number_text(s, ec); }
  bool on_bool(bool b, boost::json::error_code& ec) { return go_on(shape_.boolean(b), ec); }
  bool on_null(boost::json::error_code& ec) { return go_on(shape_.null(), ec); }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

 private:
  static bool go_on(bool ok, boost::json::error_code& ec) {
    if (!ok) ec = boost::json::error::syntax;
    return ok;
  }
  bool part(boost::json::string_view s) {
    text_.append(s.data(), s.size());
    return true;
  }
  std::string_view whole(boost::json::string_view last) {
    if (text_.empty()) return {last.data(), last.size()};
    text_.append(last.data(), last.size());
    return text_;
  }
  bool number_text(boost::json::string_view last, boost::json::error_code& ec) {
    std::optional<Value> v = number_value(whole(last));
    text_.clear();
    return go_on(v && shape_.number(std::move(*v)), ec);  // none: beyond the range of a double
  }

  Shape& shape_;
  std::string text_;  ///< a name, string or number that arrives in parts
};

}  // namespace detail

/// The members of one record met so far, one bit for each of its names.
class MemberSet {
 public:
  /// The index of `name` in `names`; -1 when it is none of them or was met before.
  int take(std::string_view name, std::span<const std::string_view> names) {
    const auto known = std::find(names.begin(), names.end(), name);
    if (known == names.end()) return -1;
    const auto bit = std::uint32_t{1} << (known - names.begin());
    if ((seen_ & bit) != 0) return -1;
    seen_ |= bit;
    return static_cast<int>(known - names.begin());
  }
  /// True when each of the `count` names was met.
  bool has_all(std::size_t count) const { return seen_ == (std::uint32_t{1} << count) - 1; }
  void clear() { seen_ = 0; }

 private:
  std::uint32_t seen_ = 0;
};

/// Reads one JSON value with the strict parser, nesting at most `max_depth`
/// deep, from pieces fed as they arrive, handing each event to `shape`, which
/// has
///   bool object_begin(), object_end(), array_begin(), array_end(),
///        key(std::string_view), string(std::string_view), number(Value),
///        boolean(bool), null();
/// each false to give up. Names, strings and numbers cut between pieces reach
/// the shape whole. The shape must outlive the reader.
template <typename Shape>
class DirectReader {
 public:
  explicit DirectReader(Shape& shape, std::size_t max_depth = 128)
      : parser_(detail::strict_parse_options(max_depth), shape) {}

  /// Feeds the next piece of the text; false once it is known to be refused.
  bool feed(std::string_view piece) {
    if (refused_) return false;
    if (!done_) {
      boost::json::error_code ec;
      const std::size_t consumed = parser_.write_some(true, piece.empty() ? "" : piece.data(), piece.size(), ec);
      refused_ = ec.failed();
      if (refused_ || !parser_.done()) return !refused_;
      done_ = true;
      piece = piece.substr(std::min(consumed, piece.size()));
    }
    refused_ = !std::all_of(piece.begin(), piece.end(), is_json_space);
    return !refused_;
  }

  /// Ends the text. True when it was one JSON value followed by JSON white
  /// space only and the shape never gave up.
  bool finish() {
    if (!refused_ && !done_) {
      boost::json::error_code ec;
      parser_.write_some(false, "", 0, ec);
      refused_ = ec.failed() || !parser_.done();
    }
    return !refused_;
  }

 private:
  boost::json::basic_parser<detail::DirectHandler<Shape>> parser_;
  bool refused_ = false;
  bool done_ = false;
};

/// The whole of `text` read by a DirectReader: true when it was one JSON
/// value followed by JSON white space only and the shape never gave up.
template <typename Shape>
bool read_direct(std::string_view text, Shape& shape, std::size_t max_depth = 128) {
  DirectReader<Shape> reader(shape, max_depth);
  reader.feed(text);
  return reader.finish();
}

}  // namespace kvostats::json

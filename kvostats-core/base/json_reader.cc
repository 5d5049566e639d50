#include "kvostats-core/base/json_reader.h"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <vector>

namespace kvostats::json {
namespace {

using boost::json::error_code;
using boost::json::string_view;

// The strict parser's options: no comments, no trailing commas, valid UTF-8
// only, nesting at most `max_depth` deep.
boost::json::parse_options strict_parse_options(std::size_t max_depth) {
  boost::json::parse_options o;
  o.max_depth = max_depth;
  o.allow_comments = false;
  o.allow_trailing_commas = false;
  o.allow_invalid_utf8 = false;
  return o;
}

}  // namespace

// Reads a number again from its own text: the parser's own conversion misreads
// some doubles and turns -0 into the integer 0.
std::optional<Value> number_value(std::string_view text) {
  const bool integral = std::none_of(text.begin(), text.end(), [](char c) { return c == '.' || c == 'e' || c == 'E'; });
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (integral) {
    if (text.front() == '-') {
      std::int64_t i;
      const auto r = std::from_chars(first, last, i);
      if (r.ec == std::errc() && r.ptr == last && i != 0) return Value::integer(i);
    } else {
      std::uint64_t u;
      const auto r = std::from_chars(first, last, u);
      if (r.ec == std::errc() && r.ptr == last) return Value::uinteger(u);
    }
  }
  double d;
  const auto r = std::from_chars(first, last, d);
  if (r.ec == std::errc() && r.ptr == last) return Value::number(d);
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as (signed) zero or a subnormal; overflow has no double.
    const double approx = std::strtod(std::string(text).c_str(), nullptr);
    if (std::abs(approx) < 1.0) return Value::number(approx);
  }
  return std::nullopt;
}

namespace {

// Builds the value model from the parser's events.
class Builder {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  Builder(Duplicates duplicates, const ItemHandoff* handoff) : duplicates_(duplicates), handoff_(handoff) {}

  Value root;
  std::string problem;  ///< set when a handler stops the parse

  /// Forgets a document, keeping the capacity of the work vectors.
  void clear() {
    root = Value();
    problem.clear();
    frames_.clear();
    items_.clear();
    members_.clear();
    key_ = Value();
    key_text_.clear();
    text_.clear();
  }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code&) {
    frames_.push_back({false, items_.size(), std::move(key_)});
    return true;
  }
  bool on_array_end(std::size_t, error_code& ec) {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    Value v = Value::array(std::span<Value>(items_).subspan(frame.start));
    items_.resize(frame.start);
    key_ = std::move(frame.key);
    return emit(std::move(v), ec);
  }
  bool on_object_begin(error_code&) {
    frames_.push_back({true, members_.size(), std::move(key_)});
    return true;
  }
  bool on_object_end(std::size_t, error_code& ec) {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    const bool top = frames_.empty();
    const bool keep = duplicates_ == Duplicates::KeepAll || (duplicates_ == Duplicates::KeepAllAtTop && top);
    const bool reject = duplicates_ == Duplicates::Error || (duplicates_ == Duplicates::KeepAllAtTop && !top);
    const std::span<Member> members = std::span<Member>(members_).subspan(frame.start);
    std::optional<std::string> duplicate;
    Value v = keep ? Value::object_keeping_repeats(members) : Value::object(members, reject ? &duplicate : nullptr);
    members_.resize(frame.start);
    if (duplicate) {
      problem = "duplicate field `" + *duplicate + "`";
      ec = boost::json::error::syntax;
      return false;
    }
    key_ = std::move(frame.key);
    return emit(std::move(v), ec);
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code& ec) {
    if (text_.empty()) return emit(Value::string(std::string_view(s.data(), s.size())), ec);
    text_.append(s.data(), s.size());
    Value v = Value::string(text_);
    text_.clear();
    return emit(std::move(v), ec);
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    key_text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    if (key_text_.empty()) {
      key_ = Value::string(std::string_view(s.data(), s.size()));
    } else {
      key_text_.append(s.data(), s.size());
      key_ = Value::string(key_text_);
      key_text_.clear();
    }
    return true;
  }
  bool on_number_part(string_view s, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  // Integers the parser converts exactly, except that it reads -0 as the
  // integer 0; its doubles are read again from their text.
  bool on_int64(std::int64_t i, string_view s, error_code& ec) {
    if (i == 0) return on_number(s, ec);
    text_.clear();
    return emit(Value::integer(i), ec);
  }
  bool on_uint64(std::uint64_t u, string_view, error_code& ec) {
    text_.clear();
    return emit(Value::uinteger(u), ec);
  }
  bool on_double(double, string_view s, error_code& ec) { return on_number(s, ec); }
  bool on_bool(bool b, error_code& ec) { return emit(Value::boolean(b), ec); }
  bool on_null(error_code& ec) { return emit(Value(), ec); }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  struct Frame {
    bool is_object;
    std::size_t start;
    Value key;  ///< the member name under which the container itself goes
  };

  bool on_number(string_view s, error_code& ec) {
    text_.append(s.data(), s.size());
    std::optional<Value> v = number_value(text_);
    text_.clear();
    if (!v) {
      problem = "number out of range";
      ec = boost::json::error::syntax;
      return false;
    }
    return emit(std::move(*v), ec);
  }

  bool emit(Value v, error_code& ec) {
    if (frames_.empty()) {
      root = std::move(v);
    } else if (frames_.back().is_object) {
      members_.emplace_back(std::move(key_), std::move(v));
    } else if (handoff_ != nullptr && frames_.size() == 2 && frames_.front().is_object &&
               frames_.back().key.is_string() && frames_.back().key.as_string() == handoff_->member) {
      if (!handoff_->take(std::move(v))) {
        problem = "stopped by the caller";
        ec = boost::json::error::syntax;
        return false;
      }
    } else {
      items_.push_back(std::move(v));
    }
    return true;
  }

  Duplicates duplicates_;
  const ItemHandoff* handoff_;
  std::vector<Frame> frames_;
  std::vector<Value> items_;
  std::vector<Member> members_;
  Value key_;              ///< name of the member whose value comes next
  std::string key_text_;  ///< a name that arrives in parts
  std::string text_;      ///< a string or number that arrives in parts
};

}  // namespace

struct StreamReader::Impl {
  explicit Impl(const ReaderOptions& options)
      : parser(strict_parse_options(options.max_depth), options.duplicates, options.handoff) {}

  boost::json::basic_parser<Builder> parser;
  bool failed = false;
  bool done = false;
  std::string error;
  // Position of the next byte of input, for error texts; without `count_lines`
  // only the offset is kept and the caller works out line and column.
  bool count_lines = true;
  std::size_t offset = 0;
  std::size_t line = 1;
  std::size_t column = 1;

  // Runs over every byte of input: newlines are found with memchr rather
  // than by a loop over each character.
  void advance(std::string_view consumed) {
    offset += consumed.size();
    if (!count_lines) return;
    const char* p = consumed.data();
    const char* const end = p + consumed.size();
    const char* after_newline = nullptr;
    while (p != end) {
      const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
      if (found == nullptr) break;
      ++line;
      p = static_cast<const char*>(found) + 1;
      after_newline = p;
    }
    if (after_newline == nullptr) {
      column += consumed.size();
    } else {
      column = 1 + static_cast<std::size_t>(end - after_newline);
    }
  }

  bool fail(std::string what) {
    failed = true;
    error = std::move(what);
    if (count_lines) error += " at line " + std::to_string(line) + " column " + std::to_string(column);
    return false;
  }

  bool check_trailing(std::string_view rest) {
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (!is_json_space(rest[i])) {
        advance(rest.substr(0, i));
        return fail("trailing characters");
      }
    }
    advance(rest);
    return true;
  }

  bool write(bool more, std::string_view chunk) {
    error_code ec;
    const char* data = chunk.empty() ? "" : chunk.data();
    const std::size_t n = parser.write_some(more, data, chunk.size(), ec);
    const std::size_t consumed = n > chunk.size() ? chunk.size() : n;
    if (ec) {
      advance(chunk.substr(0, consumed));
      const std::string& problem = parser.handler().problem;
      if (!problem.empty()) return fail(problem);
      if (ec == boost::json::error::incomplete) return fail("EOF while parsing a value");
      return fail(ec.message());
    }
    advance(chunk.substr(0, consumed));
    if (parser.done()) {
      done = true;
      return check_trailing(chunk.substr(consumed));
    }
    return true;
  }
};

StreamReader::StreamReader(ReaderOptions options) : impl_(std::make_unique<Impl>(options)) {}
StreamReader::~StreamReader() = default;

void StreamReader::reset() {
  impl_->parser.reset();
  impl_->parser.handler().clear();
  impl_->failed = false;
  impl_->done = false;
  impl_->error.clear();
  impl_->offset = 0;
  impl_->line = 1;
  impl_->column = 1;
}

bool StreamReader::feed(std::string_view chunk) {
  if (impl_->failed) return false;
  if (impl_->done) return impl_->check_trailing(chunk);
  return impl_->write(true, chunk);
}

bool StreamReader::finish() {
  if (impl_->failed) return false;
  if (!impl_->done && !impl_->write(false, {})) return false;
  if (!impl_->done) return impl_->fail("EOF while parsing a value");
  return true;
}

bool StreamReader::value_complete() const { return impl_->done; }
const std::string& StreamReader::error() const { return impl_->error; }
Value StreamReader::take() { return std::move(impl_->parser.handler().root); }

Result<Value> parse(std::string_view text, ReaderOptions options) {
  StreamReader reader(options);
  // The whole text is at hand: the position is worked out only for an error.
  reader.impl_->count_lines = false;
  if (!reader.feed(text) || !reader.finish()) {
    return std::unexpected(Error(reader.error() + " at " + position_text(text, reader.impl_->offset)));
  }
  return reader.take();
}

std::string position_text(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace kvostats::json

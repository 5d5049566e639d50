#include "kvostats-core/base/json_reader.h"

#include "kvostats-core/base/block_arena.h"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <utility>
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

namespace {

// The value of a number written as digits, a point and at least one digit
// (with an optional minus), of at most 15 digits in all, such as "50.15":
// the digits as a whole number and the power of ten to divide by are both
// exact doubles, so the one division rounds correctly. Nothing for any
// other text, which is then read in full.
std::optional<double> short_decimal(std::string_view text) {
  static constexpr double POWERS_OF_TEN[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  constexpr std::size_t MAX_DIGITS = 15;
  std::size_t i = 0;
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) ++i;
  std::uint64_t digits = 0;
  std::size_t count = 0;
  std::size_t point = 0;  // the place of the point, 0 while none was seen
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      if (++count > MAX_DIGITS) return std::nullopt;
      digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
    } else if (c == '.' && point == 0 && count > 0) {
      point = i;
    } else {
      return std::nullopt;
    }
  }
  if (point == 0 || point + 1 == text.size()) return std::nullopt;
  const double value = static_cast<double>(digits) / POWERS_OF_TEN[text.size() - point - 1];
  return negative ? -value : value;
}

}  // namespace

// Reads a number again from its own text: the parser's own conversion misreads
// some doubles and turns -0 into the integer 0.
std::optional<Value> number_value(std::string_view text) {
  if (const auto d = short_decimal(text)) return Value::number(*d);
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

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Works out the size of a value by SizeCharges from the parser's events,
// without holding the value: with LaterWins, the names of the members of the
// open objects are kept until each object ends, so that a member replaced by
// a later one of the same name is not counted.
class SizeMeter {
 public:
  SizeMeter(SizeCharges charges, bool later_wins) : charges_(charges), later_wins_(later_wins) {}

  // Forgets a document; what a large one grew is given back.
  void clear() {
    frames_.clear();
    if (members_.capacity() * sizeof(MeasuredMember) + names_.capacity() > KEPT_METER_BYTES) {
      std::vector<MeasuredMember>().swap(members_);
      std::string().swap(names_);
    }
    members_.clear();
    names_.clear();
    key_size_ = 0;
    text_size_ = 0;
    total_ = 0;
  }
  std::uint64_t total() const { return total_; }

  void container_begin(bool is_object) {
    frames_.push_back({is_object, charges_.per_value, 0, members_.size(), names_.size()});
  }
  void container_end() {
    const Frame frame = frames_.back();
    frames_.pop_back();
    std::uint64_t size = frame.size;
    if (frame.is_object && later_wins_) size = saturating_add(size, surviving_members(frame));
    value(size);
  }
  void key_part(string_view s) {
    if (later_wins_) names_.append(s.data(), s.size());
    key_size_ += s.size();
  }
  void key(string_view s) {
    key_part(s);
    const std::uint64_t charge = saturating_add(charges_.per_member, key_size_);
    if (later_wins_) {
      members_.push_back({names_.size() - key_size_, key_size_, charge});
    } else {
      frames_.back().member_charge = charge;
    }
    key_size_ = 0;
  }
  void string_part(string_view s) { text_size_ += s.size(); }
  void string(string_view s) {
    value(saturating_add(charges_.per_value, text_size_ + s.size()));
    text_size_ = 0;
  }
  void scalar() { value(charges_.per_value); }

 private:
  struct Frame {
    bool is_object;
    std::uint64_t size;           ///< so far, without the members kept in members_
    std::uint64_t member_charge;  ///< of the member whose value comes next (not LaterWins)
    std::size_t members_start;
    std::size_t names_start;
  };
  struct MeasuredMember {
    std::size_t name_start;  ///< in names_
    std::size_t name_size;
    std::uint64_t charge;  ///< the member's own charge and its value's size
  };

  // Adds a finished value to the container it is in, or makes it the total.
  void value(std::uint64_t size) {
    if (frames_.empty()) {
      total_ = size;
      return;
    }
    Frame& frame = frames_.back();
    if (!frame.is_object) {
      frame.size = saturating_add(frame.size, size);
    } else if (later_wins_) {
      members_.back().charge = saturating_add(members_.back().charge, size);
    } else {
      frame.size = saturating_add(frame.size, saturating_add(frame.member_charge, size));
    }
  }

  // The members of the ending object that a later one does not replace,
  // which are then forgotten.
  std::uint64_t surviving_members(const Frame& frame) {
    const auto members = std::span<MeasuredMember>(members_).subspan(frame.members_start);
    const auto name = [this](const MeasuredMember& m) { return std::string_view(names_).substr(m.name_start, m.name_size); };
    // By name, then in the order they came (their names were appended in
    // that order): a stable order without the buffer std::stable_sort takes.
    std::sort(members.begin(), members.end(), [&name](const MeasuredMember& a, const MeasuredMember& b) {
      const int order = name(a).compare(name(b));
      return order != 0 ? order < 0 : a.name_start < b.name_start;
    });
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && name(members[i]) == name(members[i + 1])) continue;
      total = saturating_add(total, members[i].charge);
    }
    members_.resize(frame.members_start);
    names_.resize(frame.names_start);
    return total;
  }

  SizeCharges charges_;
  bool later_wins_;
  /// Most bytes the member list and its names keep between documents.
  static constexpr std::size_t KEPT_METER_BYTES = 1 << 20;
  std::vector<Frame> frames_;
  std::vector<MeasuredMember> members_;
  std::string names_;  ///< the names of members_, one after the other
  std::size_t key_size_ = 0;   ///< of a name arriving in parts
  std::size_t text_size_ = 0;  ///< of a string arriving in parts
  std::uint64_t total_ = 0;
};

// What `use` makes of a text, name or number that may have come in parts:
// those kept in `parts`, then `last`. The parts are then forgotten. Inlined,
// as the handlers that call it run for every value of a document.
template <typename Use>
[[gnu::always_inline]] inline auto whole(std::string& parts, string_view last, Use&& use) {
  if (parts.empty()) return use(std::string_view(last.data(), last.size()));
  parts.append(last.data(), last.size());
  auto made = use(std::string_view(parts));
  parts.clear();
  return made;
}

// Builds the value model from the parser's events.
class Builder {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  Builder(Duplicates duplicates, const ItemHandoff* handoff, const PartialRead* partial)
      : duplicates_(duplicates),
        handoff_(handoff),
        top_members_(partial != nullptr ? &partial->top_members : nullptr) {
    if (partial != nullptr) meter_.emplace(partial->measure, duplicates == Duplicates::LaterWins);
  }

  Value root;
  std::string problem;  ///< set when a handler stops the parse

  std::uint64_t measured_size() const { return meter_ ? meter_->total() : 0; }

  /// The value read; the work vectors a large document grew are given back.
  Value take_root() {
    forget(items_);
    forget(members_);
    return std::move(root);
  }

  /// Forgets a document, keeping the capacity of the work vectors unless a
  /// large document grew them: a reader kept for many documents then holds
  /// no more than a small one needs.
  void clear(BlockArena* lend_from) {
    root = Value();
    problem.clear();
    frames_.clear();
    forget(items_);
    forget(members_);
    key_ = Value();
    key_text_.clear();
    text_.clear();
    document_arena_ = lend_from;
    skip_depth_ = 0;
    routed_depth_ = 0;
    if (meter_) meter_->clear();
  }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code& ec) { return begin_container(false, ec); }
  bool on_array_end(std::size_t, error_code& ec) {
    if (const auto verdict = end_not_built(ec)) return *verdict;
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    const auto items = std::span<Value>(items_).subspan(frame.start);
    BlockArena* const arena = document_arena_;
    Value v = arena != nullptr ? Value::array(items, *arena) : Value::array(items);
    items_.resize(frame.start);
    key_ = std::move(frame.key);
    return emit(std::move(v), ec);
  }
  bool on_object_begin(error_code& ec) { return begin_container(true, ec); }
  bool on_object_end(std::size_t, error_code& ec) {
    if (const auto verdict = end_not_built(ec)) return *verdict;
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    const bool top = frames_.empty();
    const bool keep = duplicates_ == Duplicates::KeepAll || (duplicates_ == Duplicates::KeepAllAtTop && top);
    const bool reject = duplicates_ == Duplicates::Error || (duplicates_ == Duplicates::KeepAllAtTop && !top);
    const std::span<Member> members = std::span<Member>(members_).subspan(frame.start);
    std::optional<std::string> duplicate;
    std::optional<std::string>* const duplicate_at = reject ? &duplicate : nullptr;
    BlockArena* const arena = document_arena_;
    Value v = arena != nullptr
                  ? (keep ? Value::object_keeping_repeats(members, *arena) : Value::object(members, duplicate_at, *arena))
                  : (keep ? Value::object_keeping_repeats(members) : Value::object(members, duplicate_at));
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
    if (meter_) meter_->string_part(s);
    if (drops(false)) return true;
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code& ec) {
    if (meter_) meter_->string(s);
    if (drops(false)) return true;
    if (routes()) return send(&ElementEvents::string, text_, s, ec);
    return emit(whole(text_, s, [this](std::string_view text) { return string_value(text); }), ec);
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    if (meter_) meter_->key_part(s);
    if (skip_depth_ > 0) return true;
    key_text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code& ec) {
    if (meter_) meter_->key(s);
    if (skip_depth_ > 0) return true;
    if (names_go_to_events()) return send(&ElementEvents::key, key_text_, s, ec);
    key_ = whole(key_text_, s, [this](std::string_view name) { return string_value(name); });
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
    return emit_scalar(Value::integer(i), ec);
  }
  bool on_uint64(std::uint64_t u, string_view, error_code& ec) {
    text_.clear();
    return emit_scalar(Value::uinteger(u), ec);
  }
  bool on_double(double, string_view s, error_code& ec) { return on_number(s, ec); }
  bool on_bool(bool b, error_code& ec) { return emit_scalar(Value::boolean(b), ec); }
  bool on_null(error_code& ec) { return emit_scalar(Value(), ec); }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  struct Frame {
    bool is_object;
    bool hands_over;  ///< the container whose elements or members go to the handoff
    std::size_t start;
    Value key;  ///< the member name under which the container itself goes
  };

  [[gnu::always_inline]] bool begin_container(bool is_object, error_code& ec) {
    if (meter_) meter_->container_begin(is_object);
    if (drops(is_object)) {
      ++skip_depth_;
      return true;
    }
    if (routes()) {
      ++routed_depth_;
      return go_on(is_object ? handoff_->events->begin_object() : handoff_->events->begin_array(), ec);
    }
    frames_.push_back({is_object, hands_over(is_object), is_object ? members_.size() : items_.size(), std::move(key_)});
    return true;
  }
  // The end of a container left out or sent as events, which builds
  // nothing: the verdict; nothing for a container built here.
  [[gnu::always_inline]] std::optional<bool> end_not_built(error_code& ec) {
    if (meter_) meter_->container_end();
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    if (ends_in_events()) {
      --routed_depth_;
      return go_on(handoff_->events->end(), ec);
    }
    return std::nullopt;
  }

  // Whether the value starting now goes to the handoff's events: it stands
  // in the container handed over, at any depth of an element not being built.
  bool routes() const {
    return !frames_.empty() && frames_.back().hands_over && !handoff_->events->build_next_whole;
  }
  // Whether the container starting now is the one handed over.
  bool hands_over(bool is_object) const {
    return handoff_ != nullptr && handoff_->object == is_object && frames_.size() == 1 &&
           frames_.front().is_object && key_.is_string() && key_.as_string() == handoff_->member;
  }
  // Whether a name now belongs to the events: within an element, or one of
  // the members handed over.
  bool names_go_to_events() const {
    return !frames_.empty() && frames_.back().hands_over && (routed_depth_ > 0 || frames_.back().is_object);
  }
  // Whether the container ending now is one the events received.
  bool ends_in_events() const { return routed_depth_ > 0 && frames_.back().hands_over; }

  // Sends a text or name to the events.
  bool send(bool (ElementEvents::*to)(std::string_view), std::string& parts, string_view last, error_code& ec) {
    return go_on(whole(parts, last, [this, to](std::string_view text) { return (handoff_->events->*to)(text); }), ec);
  }

  bool go_on(bool taken, error_code& ec) {
    if (taken) return true;
    problem = "stopped by the caller";
    ec = boost::json::error::syntax;
    return false;
  }
  Value string_value(std::string_view s) {
    BlockArena* const arena = document_arena_;
    return arena != nullptr ? Value::string(s, *arena) : Value::string(s);
  }

  bool on_number(string_view s, error_code& ec) {
    std::optional<Value> v = whole(text_, s, number_value);
    if (!v) {
      problem = "number out of range";
      ec = boost::json::error::syntax;
      return false;
    }
    return emit_scalar(std::move(*v), ec);
  }

  // Whether the value starting now is one top_members leaves out: within one
  // left out, a top-level value that is not an object, or a member of the
  // top-level object that is not named there.
  bool drops(bool is_object) const { return top_members_ != nullptr && drops_in_part(is_object); }
  bool drops_in_part(bool is_object) const {
    if (skip_depth_ > 0) return true;
    if (frames_.empty()) return !is_object;
    if (frames_.size() > 1) return false;
    const std::string_view name = key_.as_string();
    return std::find(top_members_->begin(), top_members_->end(), name) == top_members_->end();
  }

  bool emit_scalar(Value v, error_code& ec) {
    if (meter_) meter_->scalar();
    if (drops(false)) return true;
    return emit(std::move(v), ec);
  }

  bool emit(Value v, error_code& ec) {
    if (frames_.empty()) {
      root = std::move(v);
    } else if (frames_.back().hands_over) {
      return go_on(handoff_->events->value(std::move(v)), ec);
    } else if (frames_.back().is_object) {
      members_.emplace_back(std::move(key_), std::move(v));
    } else {
      items_.push_back(std::move(v));
    }
    return true;
  }

  /// Most bytes a work vector keeps between documents.
  static constexpr std::size_t KEPT_WORK_BYTES = 1 << 20;
  template <typename T>
  static void forget(std::vector<T>& work) {
    if (work.capacity() * sizeof(T) > KEPT_WORK_BYTES) {
      std::vector<T>().swap(work);
    } else {
      work.clear();
    }
  }

  Duplicates duplicates_;
  const ItemHandoff* handoff_;
  const std::vector<std::string_view>* top_members_;
  std::optional<SizeMeter> meter_;
  BlockArena* document_arena_ = nullptr;  ///< when set, the whole document is built there
  std::size_t skip_depth_ = 0;  ///< containers open within a value left out
  std::size_t routed_depth_ = 0;  ///< containers open within an element sent as events
  std::vector<Frame> frames_;
  std::vector<Value> items_;
  std::vector<Member> members_;
  Value key_;              ///< name of the member whose value comes next
  std::string key_text_;  ///< a name that arrives in parts
  std::string text_;      ///< a string or number that arrives in parts
};

}  // namespace

struct StreamReader::Impl {
  Impl(const ReaderOptions& options, std::optional<PartialRead> partial_read)
      : partial(std::move(partial_read)),
        parser(strict_parse_options(options.max_depth), options.duplicates,
               options.handoff, partial ? &*partial : nullptr) {}

  std::optional<PartialRead> partial;  ///< before the parser, whose handler points into it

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

StreamReader::StreamReader(ReaderOptions options) : impl_(std::make_unique<Impl>(options, std::nullopt)) {}
StreamReader::StreamReader(ReaderOptions options, PartialRead partial)
    : impl_(std::make_unique<Impl>(options, std::move(partial))) {}
StreamReader::~StreamReader() = default;

void StreamReader::reset(BlockArena* lend_from) {
  impl_->parser.reset();
  impl_->parser.handler().clear(lend_from);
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
Value StreamReader::take() { return impl_->parser.handler().take_root(); }
std::uint64_t StreamReader::measured_size() const { return impl_->parser.handler().measured_size(); }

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

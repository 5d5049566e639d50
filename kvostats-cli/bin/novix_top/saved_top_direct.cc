#include "kvostats-cli/bin/novix_top/saved_top_direct.h"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "kvostats-core/base/json_reader.h"

namespace kvostats {
namespace {

using boost::json::error_code;
using boost::json::string_view;

// Only an "any" member can nest this deep; deeper documents are refused.
constexpr std::size_t MAX_NESTING = 128;
constexpr std::size_t BYTES_PER_USER_ESTIMATE = 300;

// What the next value must be.
enum class Want : std::uint8_t {
  F64,           // any number
  U32,           // an integer from 0 to 4294967295
  I64,           // an integer in the signed 64-bit range
  Text,          // a string
  TextOrNull,    // a string or null
  Bool,          // true or false
  Record,        // an object of the slot's record
  RecordOrNull,  // such an object or null
  List,          // an array of the slot's elements
  Any,           // any value, kept in a json::Value
  AnyItem,       // any value, appended to a list of json::Value
  Skip,          // any value, checked and dropped: a member no record holds
};

// The record or list that a container fills.
enum class Slot : std::uint8_t { Root, User, Figures, Share, Restriction, Domain, DomainFigures, Scalar, Users, Domains, Resellers };

struct Expect {
  Want want = Want::Skip;
  Slot slot = Slot::Root;
  void* target = nullptr;
};

constexpr std::string_view ROOT_MEMBERS[] = {"timestamp", "users", "resellers"};
constexpr std::string_view USER_MEMBERS[] = {"id",   "username",   "domain",      "reseller", "usage",
                                             "limit", "restricted", "restriction", "domains"};
constexpr std::string_view FIGURE_MEMBERS[] = {"cpu", "io", "iops", "ep", "mem", "pno"};
constexpr std::string_view SHARE_MEMBERS[] = {"all", "mysql"};
constexpr std::string_view RESTRICTION_MEMBERS[] = {"reason", "time"};
constexpr std::string_view DOMAIN_MEMBERS[] = {"id", "name", "docroot", "usage", "limit"};
constexpr std::string_view SCALAR_MEMBERS[] = {"all"};

std::span<const std::string_view> member_names(Slot slot) {
  switch (slot) {
    case Slot::Root: return ROOT_MEMBERS;
    case Slot::User: return USER_MEMBERS;
    case Slot::Figures:
    case Slot::DomainFigures: return FIGURE_MEMBERS;
    case Slot::Share: return SHARE_MEMBERS;
    case Slot::Restriction: return RESTRICTION_MEMBERS;
    case Slot::Domain: return DOMAIN_MEMBERS;
    case Slot::Scalar: return SCALAR_MEMBERS;
    default: return {};
  }
}

// The members each record cannot do without, one bit per member index.
std::uint32_t required_members(Slot slot) {
  switch (slot) {
    case Slot::User: return 0b110001;  // id, usage, limit
    case Slot::Figures:
    case Slot::DomainFigures: return 0b111111;
    case Slot::Share:
    case Slot::Scalar: return 0b1;
    case Slot::Restriction: return 0b11;
    case Slot::Domain: return 0b11001;  // id, usage, limit
    default: return 0;
  }
}

// The figures of an account or a domain: cpu and io are records of `share`.
template <typename Figures>
Expect figure_member(Figures* f, int member, Slot share) {
  switch (member) {
    case 0: return {Want::Record, share, &f->cpu};
    case 1: return {Want::Record, share, &f->io};
    case 2: return {Want::F64, Slot::Root, &f->iops};
    case 3: return {Want::F64, Slot::Root, &f->ep};
    case 4: return {Want::F64, Slot::Root, &f->mem};
    default: return {Want::F64, Slot::Root, &f->pno};
  }
}

// What member `member` (an index into member_names) of the record at `target` holds.
Expect member_expect(Slot slot, void* target, int member) {
  switch (slot) {
    case Slot::Root: {
      auto* d = static_cast<SavedTopData*>(target);
      if (member == 0) return {Want::F64, Slot::Root, &d->timestamp};
      if (member == 1) return {Want::List, Slot::Users, &d->users};
      return {Want::List, Slot::Resellers, &d->resellers};
    }
    case Slot::User: {
      auto* u = static_cast<TopUser*>(target);
      switch (member) {
        case 0: return {Want::U32, Slot::Root, &u->id};
        case 1: return {Want::Text, Slot::Root, &u->username};
        case 2: return {Want::Text, Slot::Root, &u->domain};
        case 3: return {Want::Text, Slot::Root, &u->reseller};
        case 4: return {Want::Record, Slot::Figures, &u->usage};
        case 5: return {Want::Record, Slot::Figures, &u->limit};
        case 6: return {Want::Bool, Slot::Root, &u->restricted};
        case 7: return {Want::RecordOrNull, Slot::Restriction, &u->restriction};
        default: return {Want::List, Slot::Domains, &u->domains};
      }
    }
    case Slot::Figures: return figure_member(static_cast<TopUsage*>(target), member, Slot::Share);
    case Slot::DomainFigures: return figure_member(static_cast<DomainMetrics*>(target), member, Slot::Scalar);
    case Slot::Share: {
      auto* c = static_cast<CpuUsage*>(target);
      if (member == 0) return {Want::F64, Slot::Root, &c->all};
      return {Want::Any, Slot::Root, &c->mysql};
    }
    case Slot::Restriction: {
      auto* r = static_cast<Restriction*>(target);
      if (member == 0) return {Want::Text, Slot::Root, &r->reason};
      return {Want::I64, Slot::Root, &r->time};
    }
    case Slot::Domain: {
      auto* d = static_cast<TopDomain*>(target);
      switch (member) {
        case 0: return {Want::U32, Slot::Root, &d->id};
        case 1: return {Want::TextOrNull, Slot::Root, &d->name};
        case 2: return {Want::Text, Slot::Root, &d->docroot};
        case 3: return {Want::Record, Slot::DomainFigures, &d->usage};
        default: return {Want::Record, Slot::DomainFigures, &d->limit};
      }
    }
    case Slot::Scalar: return {Want::F64, Slot::Root, &static_cast<DomainScalar*>(target)->all};
    default: return {};
  }
}

// Fills the records from the parser's events. Any event the records do not
// allow stops the parse; the strict decoder then names the problem.
class DirectDecoder {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  explicit DirectDecoder(SavedTopData& out) : next_{Want::Record, Slot::Root, &out} {}

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  bool on_object_begin(error_code& ec) {
    if (any_depth_ > 0) return any_begin(true);
    const Expect e = take_expect();
    switch (e.want) {
      case Want::Record: frames_.push_back({e.slot, e.target, 0, {}}); return true;
      case Want::RecordOrNull:
        frames_.push_back({e.slot, &static_cast<std::optional<Restriction>*>(e.target)->emplace(), 0, {}});
        return true;
      case Want::Any:
      case Want::AnyItem:
      case Want::Skip: start_any(e); return any_begin(true);
      default: return fail(ec);
    }
  }
  bool on_object_end(std::size_t, error_code& ec) {
    if (any_depth_ > 0) return any_end(true, ec);
    Frame& f = frames_.back();
    const std::uint32_t required = required_members(f.slot);
    if ((f.seen & required) != required) return fail(ec);
    std::sort(f.unknown.begin(), f.unknown.end());
    if (std::adjacent_find(f.unknown.begin(), f.unknown.end()) != f.unknown.end()) return fail(ec);
    frames_.pop_back();
    return true;
  }
  bool on_array_begin(error_code& ec) {
    if (any_depth_ > 0) return any_begin(false);
    const Expect e = take_expect();
    switch (e.want) {
      case Want::List: frames_.push_back({e.slot, e.target, 0, {}}); return true;
      case Want::Any:
      case Want::AnyItem:
      case Want::Skip: start_any(e); return any_begin(false);
      default: return fail(ec);
    }
  }
  bool on_array_end(std::size_t, error_code& ec) {
    if (any_depth_ > 0) return any_end(false, ec);
    frames_.pop_back();
    return true;
  }

  bool on_key_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code& ec) {
    const std::string_view name = whole(s);
    if (any_depth_ > 0) {
      any_key_ = json::Value::string(name);
      text_.clear();
      return true;
    }
    Frame& f = frames_.back();
    const auto names = member_names(f.slot);
    const auto known = std::find(names.begin(), names.end(), name);
    if (known == names.end()) {
      f.unknown.emplace_back(name);
      next_ = {};
    } else {
      const int member = static_cast<int>(known - names.begin());
      if ((f.seen & (1u << member)) != 0) return fail(ec);
      f.seen |= 1u << member;
      next_ = member_expect(f.slot, f.target, member);
    }
    text_.clear();
    return true;
  }

  bool on_string_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code& ec) {
    const std::string_view text = whole(s);
    bool ok = true;
    if (any_depth_ > 0) {
      any_emit(json::Value::string(text));
    } else {
      const Expect e = take_expect();
      switch (e.want) {
        case Want::Text: static_cast<std::string*>(e.target)->assign(text); break;
        case Want::TextOrNull: static_cast<std::optional<std::string>*>(e.target)->emplace(text); break;
        case Want::Any:
        case Want::AnyItem:
        case Want::Skip: deliver(e, json::Value::string(text)); break;
        default: ok = false;
      }
    }
    text_.clear();
    return ok || fail(ec);
  }

  bool on_number_part(string_view s, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  // As the reader does: integers as the parser converts them, except -0,
  // which it reads as the integer 0; every other number read from its text.
  bool on_int64(std::int64_t i, string_view s, error_code& ec) {
    if (i != 0 && text_.empty()) return number(json::Value::integer(i), ec);
    return number_text(s, ec);
  }
  bool on_uint64(std::uint64_t u, string_view, error_code& ec) {
    text_.clear();
    return number(json::Value::uinteger(u), ec);
  }
  bool on_double(double, string_view s, error_code& ec) { return number_text(s, ec); }

  bool on_bool(bool b, error_code& ec) {
    if (any_depth_ > 0) return any_emit(json::Value::boolean(b));
    const Expect e = take_expect();
    switch (e.want) {
      case Want::Bool: *static_cast<bool*>(e.target) = b; return true;
      case Want::Any:
      case Want::AnyItem:
      case Want::Skip: return deliver(e, json::Value::boolean(b));
      default: return fail(ec);
    }
  }
  bool on_null(error_code& ec) {
    if (any_depth_ > 0) return any_emit(json::Value());
    const Expect e = take_expect();
    switch (e.want) {
      case Want::TextOrNull:
      case Want::RecordOrNull: return true;
      case Want::Any:
      case Want::AnyItem:
      case Want::Skip: return deliver(e, json::Value());
      default: return fail(ec);
    }
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  struct Frame {
    Slot slot;
    void* target;
    std::uint32_t seen = 0;             ///< the known members met, one bit each
    std::vector<std::string> unknown;  ///< names of the members no record holds
  };
  struct AnyFrame {
    bool is_object;
    std::size_t start;
    json::Value key;  ///< the member name under which the container itself goes
  };

  static bool fail(error_code& ec) {
    ec = boost::json::error::syntax;
    return false;
  }

  std::string_view whole(string_view last) {
    if (text_.empty()) return {last.data(), last.size()};
    text_.append(last.data(), last.size());
    return text_;
  }

  // What the next value must be: the member named last, or the next element
  // of the list being read.
  Expect take_expect() {
    if (frames_.empty() || frames_.back().slot < Slot::Users) return std::exchange(next_, Expect{});
    Frame& list = frames_.back();
    switch (list.slot) {
      case Slot::Users: return {Want::Record, Slot::User, &static_cast<std::vector<TopUser>*>(list.target)->emplace_back()};
      case Slot::Domains:
        return {Want::Record, Slot::Domain, &static_cast<std::vector<TopDomain>*>(list.target)->emplace_back()};
      default: return {Want::AnyItem, Slot::Root, list.target};
    }
  }

  bool number_text(string_view last, error_code& ec) {
    text_.append(last.data(), last.size());
    std::optional<json::Value> v = json::number_value(text_);
    text_.clear();
    if (!v) return fail(ec);  // beyond the range of a double
    return number(std::move(*v), ec);
  }

  bool number(json::Value v, error_code& ec) {
    if (any_depth_ > 0) return any_emit(std::move(v));
    const Expect e = take_expect();
    switch (e.want) {
      case Want::F64: *static_cast<double*>(e.target) = v.to_double(); return true;
      case Want::U32:
        if (v.kind() != json::Kind::UInt || v.as_uint() > std::numeric_limits<std::uint32_t>::max()) return fail(ec);
        *static_cast<std::uint32_t*>(e.target) = static_cast<std::uint32_t>(v.as_uint());
        return true;
      case Want::I64:
        if (const auto i = v.to_int64()) {
          *static_cast<std::int64_t*>(e.target) = *i;
          return true;
        }
        return fail(ec);
      case Want::Any:
      case Want::AnyItem:
      case Want::Skip: return deliver(e, std::move(v));
      default: return fail(ec);
    }
  }

  // A whole "any" value, kept where `e` says or dropped.
  static bool deliver(const Expect& e, json::Value v) {
    if (e.want == Want::Any) {
      *static_cast<json::Value*>(e.target) = std::move(v);
    } else if (e.want == Want::AnyItem) {
      static_cast<std::vector<json::Value>*>(e.target)->push_back(std::move(v));
    }
    return true;
  }

  // An "any" container: built into the value model as the reader builds it,
  // a member name given twice refused.
  void start_any(const Expect& e) { any_for_ = e; }
  bool any_begin(bool is_object) {
    ++any_depth_;
    any_frames_.push_back({is_object, is_object ? any_members_.size() : any_items_.size(), std::move(any_key_)});
    return true;
  }
  bool any_end(bool is_object, error_code& ec) {
    AnyFrame frame = std::move(any_frames_.back());
    any_frames_.pop_back();
    json::Value v;
    if (is_object) {
      std::optional<std::string> duplicate;
      v = json::Value::object(std::span<json::Member>(any_members_).subspan(frame.start), &duplicate);
      any_members_.resize(frame.start);
      if (duplicate) return fail(ec);
    } else {
      v = json::Value::array(std::span<json::Value>(any_items_).subspan(frame.start));
      any_items_.resize(frame.start);
    }
    any_key_ = std::move(frame.key);
    --any_depth_;
    if (any_depth_ == 0) return deliver(any_for_, std::move(v));
    return any_emit(std::move(v));
  }
  bool any_emit(json::Value v) {
    if (any_frames_.back().is_object) {
      any_members_.emplace_back(std::move(any_key_), std::move(v));
    } else {
      any_items_.push_back(std::move(v));
    }
    return true;
  }

  Expect next_;
  std::vector<Frame> frames_;
  std::string text_;  ///< a name, string or number that arrives in parts

  std::size_t any_depth_ = 0;
  Expect any_for_;
  std::vector<AnyFrame> any_frames_;
  std::vector<json::Value> any_items_;
  std::vector<json::Member> any_members_;
  json::Value any_key_;
};

boost::json::parse_options strict_options() {
  boost::json::parse_options o;
  o.max_depth = MAX_NESTING;
  o.allow_comments = false;
  o.allow_trailing_commas = false;
  o.allow_invalid_utf8 = false;
  return o;
}

bool only_json_space(std::string_view rest) {
  return std::all_of(rest.begin(), rest.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

struct SavedTopDirectReader::Impl {
  explicit Impl(std::size_t size_hint) : parser(strict_options(), out) {
    // A user's record takes some 400 bytes of the daemon's text. Room for
    // that many spares copying a growing list; room never used is address
    // space whose pages are never touched.
    out.users.reserve(size_hint / BYTES_PER_USER_ESTIMATE);
  }

  SavedTopData out;
  boost::json::basic_parser<DirectDecoder> parser;
  bool refused = false;
  bool done = false;
};

SavedTopDirectReader::SavedTopDirectReader(std::size_t size_hint) : impl_(std::make_unique<Impl>(size_hint)) {}
SavedTopDirectReader::~SavedTopDirectReader() = default;

bool SavedTopDirectReader::feed(std::string_view piece) {
  Impl& r = *impl_;
  if (r.refused) return false;
  if (!r.done) {
    error_code ec;
    const std::size_t consumed = r.parser.write_some(true, piece.empty() ? "" : piece.data(), piece.size(), ec);
    if (ec) r.refused = true;
    if (ec || !r.parser.done()) return !r.refused;
    r.done = true;
    piece = piece.substr(std::min(consumed, piece.size()));
  }
  r.refused = !only_json_space(piece);
  return !r.refused;
}

std::optional<SavedTopData> SavedTopDirectReader::finish() {
  Impl& r = *impl_;
  if (!r.refused && !r.done) {
    error_code ec;
    r.parser.write_some(false, "", 0, ec);
    r.refused = ec || !r.parser.done();
  }
  if (r.refused) return std::nullopt;
  return std::move(r.out);
}

std::optional<SavedTopData> decode_saved_top_direct(std::string_view text) {
  SavedTopDirectReader reader(text.size());
  reader.feed(text);
  return reader.finish();
}

}  // namespace kvostats

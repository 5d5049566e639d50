#include "kvostats-cli/bin/novix_top/saved_top_direct.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "kvostats-core/base/json_direct.h"

namespace kvostats {
namespace {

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
// allow gives up; the strict decoder then names the problem.
class DirectDecoder {
 public:
  DirectDecoder(SavedTopData& out, bool keep_domains) : next_{Want::Record, Slot::Root, &out}, keep_domains_(keep_domains) {}

  bool object_begin() {
    ++events_;
    if (any_depth_ > 0) return any_begin(true);
    const Expect e = take_expect();
    switch (e.want) {
      case Want::Record: frames_.push_back({e.slot, e.target, 0, {}}); return true;
      case Want::RecordOrNull:
        frames_.push_back({e.slot, &static_cast<std::optional<Restriction>*>(e.target)->emplace(), 0, {}});
        return true;
      case Want::Any:
      case Want::AnyItem:
      case Want::Skip: any_for_ = e; return any_begin(true);
      default: return false;
    }
  }
  bool object_end() {
    ++events_;
    if (any_depth_ > 0) return any_end(true);
    Frame& f = frames_.back();
    const std::uint32_t required = required_members(f.slot);
    if ((f.seen & required) != required) return false;
    std::sort(f.unknown.begin(), f.unknown.end());
    if (std::adjacent_find(f.unknown.begin(), f.unknown.end()) != f.unknown.end()) return false;
    if (f.slot == Slot::Root) root_ = {f.seen, std::move(f.unknown), users_closed_at_ + 1 == events_};
    frames_.pop_back();
    return true;
  }
  bool array_begin() {
    ++events_;
    if (any_depth_ > 0) return any_begin(false);
    const Expect e = take_expect();
    switch (e.want) {
      case Want::List: frames_.push_back({e.slot, e.target, 0, {}}); return true;
      case Want::Any:
      case Want::AnyItem:
      case Want::Skip: any_for_ = e; return any_begin(false);
      default: return false;
    }
  }
  bool array_end() {
    ++events_;
    if (any_depth_ > 0) return any_end(false);
    if (frames_.back().slot == Slot::Users) users_closed_at_ = events_;
    frames_.pop_back();
    return true;
  }

  bool key(std::string_view name) {
    ++events_;
    if (any_depth_ > 0) {
      any_key_ = json::Value::string(name);
      return true;
    }
    Frame& f = frames_.back();
    const auto names = member_names(f.slot);
    // The daemon writes the members in one order: the one after the last
    // is tried first.
    std::size_t member = f.next_guess;
    if (member >= names.size() || names[member] != name) {
      member = static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    }
    if (member == names.size()) {
      f.unknown.emplace_back(name);
      next_ = {};
      return true;
    }
    if ((f.seen & (1u << member)) != 0) return false;
    f.seen |= 1u << member;
    f.next_guess = member + 1;
    next_ = member_expect(f.slot, f.target, static_cast<int>(member));
    return true;
  }

  bool string(std::string_view text) {
    ++events_;
    if (any_depth_ > 0) return any_emit(json::Value::string(text));
    const Expect e = take_expect();
    switch (e.want) {
      case Want::Text: static_cast<std::string*>(e.target)->assign(text); return true;
      case Want::TextOrNull: static_cast<std::optional<std::string>*>(e.target)->emplace(text); return true;
      case Want::Any:
      case Want::AnyItem:
      case Want::Skip: return deliver(e, json::Value::string(text));
      default: return false;
    }
  }

  bool number(json::Value v) {
    ++events_;
    if (any_depth_ > 0) return any_emit(std::move(v));
    const Expect e = take_expect();
    switch (e.want) {
      case Want::F64: *static_cast<double*>(e.target) = v.to_double(); return true;
      case Want::U32:
        if (v.kind() != json::Kind::UInt || v.as_uint() > std::numeric_limits<std::uint32_t>::max()) return false;
        *static_cast<std::uint32_t*>(e.target) = static_cast<std::uint32_t>(v.as_uint());
        return true;
      case Want::I64:
        if (const auto i = v.to_int64()) {
          *static_cast<std::int64_t*>(e.target) = *i;
          return true;
        }
        return false;
      case Want::Any:
      case Want::AnyItem:
      case Want::Skip: return deliver(e, std::move(v));
      default: return false;
    }
  }

  bool boolean(bool b) {
    ++events_;
    if (any_depth_ > 0) return any_emit(json::Value::boolean(b));
    const Expect e = take_expect();
    switch (e.want) {
      case Want::Bool: *static_cast<bool*>(e.target) = b; return true;
      case Want::Any:
      case Want::AnyItem:
      case Want::Skip: return deliver(e, json::Value::boolean(b));
      default: return false;
    }
  }
  bool null() {
    ++events_;
    if (any_depth_ > 0) return any_emit(json::Value());
    const Expect e = take_expect();
    switch (e.want) {
      case Want::TextOrNull:
      case Want::RecordOrNull: return true;
      case Want::Any:
      case Want::AnyItem:
      case Want::Skip: return deliver(e, json::Value());
      default: return false;
    }
  }

  const SavedTopRoot& root() const { return root_; }

 private:
  struct Frame {
    Slot slot;
    void* target;
    std::uint32_t seen = 0;             ///< the known members met, one bit each
    std::vector<std::string> unknown;  ///< names of the members no record holds
    std::size_t next_guess = 0;        ///< the known member likely named next
  };
  struct AnyFrame {
    bool is_object;
    std::size_t start;
    json::Value key;  ///< the member name under which the container itself goes
  };

  // What the next value must be: the member named last, or the next element
  // of the list being read.
  Expect take_expect() {
    if (frames_.empty() || frames_.back().slot < Slot::Users) return std::exchange(next_, Expect{});
    Frame& list = frames_.back();
    switch (list.slot) {
      case Slot::Users: return {Want::Record, Slot::User, &static_cast<std::vector<TopUser>*>(list.target)->emplace_back()};
      case Slot::Domains:
        // A domain nobody shows is checked in a record used again and again.
        if (!keep_domains_) return {Want::Record, Slot::Domain, &unkept_domain_};
        return {Want::Record, Slot::Domain, &static_cast<std::vector<TopDomain>*>(list.target)->emplace_back()};
      default: return {Want::AnyItem, Slot::Root, list.target};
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
  bool any_begin(bool is_object) {
    ++any_depth_;
    any_frames_.push_back({is_object, is_object ? any_members_.size() : any_items_.size(), std::move(any_key_)});
    return true;
  }
  bool any_end(bool is_object) {
    AnyFrame frame = std::move(any_frames_.back());
    any_frames_.pop_back();
    json::Value v;
    if (is_object) {
      std::optional<std::string> duplicate;
      v = json::Value::object(std::span<json::Member>(any_members_).subspan(frame.start), &duplicate);
      any_members_.resize(frame.start);
      if (duplicate) return false;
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
  bool keep_domains_;
  TopDomain unkept_domain_;

  std::size_t any_depth_ = 0;
  Expect any_for_;
  std::vector<AnyFrame> any_frames_;
  std::vector<json::Value> any_items_;
  std::vector<json::Member> any_members_;
  json::Value any_key_;

  std::uint64_t events_ = 0;            ///< events met so far
  std::uint64_t users_closed_at_ = 0;  ///< the event that closed the users' list
  SavedTopRoot root_;
};

}  // namespace

struct SavedTopDirectReader::Impl {
  Impl(std::size_t size_hint, bool keep_domains) : decoder(out, keep_domains), reader(decoder, MAX_NESTING) {
    // A user's record takes some 400 bytes of the daemon's text. Room for
    // that many spares copying a growing list; room never used is address
    // space whose pages are never touched.
    out.users.reserve(size_hint / BYTES_PER_USER_ESTIMATE);
  }

  SavedTopData out;
  DirectDecoder decoder;
  json::DirectReader<DirectDecoder> reader;
};

SavedTopDirectReader::SavedTopDirectReader(std::size_t size_hint, bool keep_domains)
    : impl_(std::make_unique<Impl>(size_hint, keep_domains)) {}
SavedTopDirectReader::~SavedTopDirectReader() = default;

bool SavedTopDirectReader::feed(std::string_view piece) { return impl_->reader.feed(piece); }

std::optional<SavedTopData> SavedTopDirectReader::finish() {
  if (!impl_->reader.finish()) return std::nullopt;
  return std::move(impl_->out);
}

const SavedTopRoot& SavedTopDirectReader::root() const { return impl_->decoder.root(); }

std::optional<SavedTopData> decode_saved_top_direct(std::string_view text, bool keep_domains) {
  SavedTopDirectReader reader(text.size(), keep_domains);
  reader.feed(text);
  return reader.finish();
}

}  // namespace kvostats

#include "kvostats-plugins/kappix_client.h"

#include <iterator>
#include <optional>
#include <span>
#include <utility>

#include "kvostats-core/base/json_decode.h"
#include "kvostats-core/base/json_direct.h"
#include "kvostats-core/base/json_reader.h"
#include "kvostats-plugins/helper_answer.h"

namespace kvostats {
namespace {

using json::Decoder;
using json::Node;

// Reads the required members of one object into a record; after the first
// problem every further read does nothing and finish() reports that problem.
class RequiredMembers {
 public:
  RequiredMembers(const Decoder& d, const Node& at) : d_(d), at_(at) {
    if (auto ok = d.object(at); !ok) error_ = std::move(ok.error());
  }

  void text(std::string_view name, std::string& into) {
    if (const Node* member = find(name)) store(d_.text(*member), into);
  }
  void i64(std::string_view name, std::int64_t& into) {
    if (const Node* member = find(name)) store(d_.i64(*member), into);
  }

  template <typename T>
  Result<T> finish(T record) {
    if (error_) return std::unexpected(std::move(*error_));
    return record;
  }

 private:
  const Node* find(std::string_view name) {
    if (error_) return nullptr;
    auto member = d_.required(at_, name);
    if (!member) {
      error_ = std::move(member.error());
      return nullptr;
    }
    member_.emplace(*member);
    return &*member_;
  }

  template <typename T>
  void store(Result<T>&& value, T& into) {
    if (value) {
      into = std::move(*value);
    } else {
      error_ = std::move(value.error());
    }
  }

  const Decoder& d_;
  const Node& at_;
  std::optional<Node> member_;
  std::optional<Error> error_;
};

Result<UserInfo> decode_user(const Decoder& d, const Node& at) {
  UserInfo user;
  RequiredMembers m(d, at);
  m.i64("uid", user.uid);
  m.text("username", user.username);
  m.text("reseller", user.reseller);
  m.text("display_name", user.display_name);
  m.text("email", user.email);
  m.text("locale", user.locale);
  m.text("domain", user.domain);
  return m.finish(std::move(user));
}

Result<UnresolvedUid> decode_unresolved(const Decoder& d, const Node& at) {
  UnresolvedUid entry;
  RequiredMembers m(d, at);
  m.i64("uid", entry.uid);
  m.text("reason", entry.reason);
  return m.finish(std::move(entry));
}

// Member `name` of `root`, an array whose elements `decode_item` reads.
template <typename T, typename F>
Result<std::vector<T>> decode_list(const Decoder& d, const Node& root, std::string_view name, F decode_item) {
  const auto member = d.required(root, name);
  if (!member) return std::unexpected(member.error());
  if (auto ok = d.array(*member); !ok) return std::unexpected(std::move(ok.error()));
  std::vector<T> out;
  const auto items = member->value.items();
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto item = decode_item(d, member->item(i, items[i]));
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

constexpr std::string_view LOOKUP_MEMBERS[] = {"users", "unresolved"};
constexpr std::string_view USER_MEMBERS[] = {"uid", "username", "reseller", "display_name", "email", "locale", "domain"};
constexpr std::string_view UNRESOLVED_MEMBERS[] = {"uid", "reason"};

// The answer to "user-info-sys" read straight into its records. It takes only
// the two lists and, in their records, every member once and of its type;
// anything else gives up.
class UserLookupShape {
 public:
  explicit UserLookupShape(UserLookupResult& out) : out_(out) {}

  bool object_begin() {
    if (at_ == At::Start) {
      at_ = At::Root;
      return true;
    }
    if (at_ != At::List) return false;
    if (in_users_) {
      out_.users.emplace_back();
    } else {
      out_.unresolved.emplace_back();
    }
    members_.clear();
    at_ = At::Record;
    return true;
  }
  bool object_end() {
    if (at_ == At::Root) {
      at_ = At::Done;
      return lists_.has_all(std::size(LOOKUP_MEMBERS));
    }
    at_ = At::List;
    return members_.has_all(in_users_ ? std::size(USER_MEMBERS) : std::size(UNRESOLVED_MEMBERS));
  }
  bool array_begin() {
    if (at_ != At::RootMember) return false;
    at_ = At::List;
    return true;
  }
  bool array_end() {
    at_ = At::Root;
    return true;
  }
  bool key(std::string_view name) {
    if (at_ == At::Root) {
      const int list = lists_.take(name, LOOKUP_MEMBERS);
      in_users_ = list == 0;
      at_ = At::RootMember;
      return list >= 0;
    }
    member_ = members_.take(name, in_users_ ? std::span<const std::string_view>(USER_MEMBERS) : UNRESOLVED_MEMBERS);
    return member_ >= 0;
  }
  bool string(std::string_view text) {
    std::string* field = text_field();
    if (field == nullptr) return false;
    field->assign(text);
    member_ = -1;
    return true;
  }
  bool number(const json::Value& v) {
    if (at_ != At::Record || member_ != 0) return false;
    const auto uid = v.to_int64();
    if (!uid) return false;
    (in_users_ ? out_.users.back().uid : out_.unresolved.back().uid) = *uid;
    member_ = -1;
    return true;
  }
  bool boolean(bool) { return false; }
  bool null() { return false; }

 private:
  enum class At : std::uint8_t { Start, Root, RootMember, List, Record, Done };

  // The text member named last, or nothing when the value must be the uid.
  std::string* text_field() {
    if (at_ != At::Record || member_ <= 0) return nullptr;
    if (!in_users_) return &out_.unresolved.back().reason;
    UserInfo& u = out_.users.back();
    std::string* const fields[] = {&u.username, &u.reseller, &u.display_name, &u.email, &u.locale, &u.domain};
    return fields[member_ - 1];
  }

  UserLookupResult& out_;
  At at_ = At::Start;
  json::MemberSet lists_;
  bool in_users_ = false;
  json::MemberSet members_;
  int member_ = -1;  ///< the record's member whose value comes next
};

}  // namespace

std::optional<UserLookupResult> decode_user_lookup_direct(std::string_view text) {
  UserLookupResult out;
  // A record takes some 180 bytes of the helper's text; room that is never
  // used is address space whose pages are never touched.
  out.users.reserve(text.size() / 160);
  UserLookupShape shape(out);
  if (!json::read_direct(text, shape)) return std::nullopt;
  return out;
}

Result<std::vector<std::string>> decode_name_list(std::string_view text) {
  const auto value = json::parse(text, {});
  if (!value) return std::unexpected(value.error());
  const Decoder d(text);
  const Node root = Node::root(*value);
  if (auto ok = d.array(root); !ok) return std::unexpected(std::move(ok.error()));
  std::vector<std::string> names;
  const auto items = value->items();
  names.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto name = d.text(root.item(i, items[i]));
    if (!name) return std::unexpected(std::move(name.error()));
    names.push_back(std::move(*name));
  }
  return names;
}

Result<UserLookupResult> decode_user_lookup(std::string_view text) {
  if (auto direct = decode_user_lookup_direct(text)) return std::move(*direct);
  return decode_user_lookup_via_tree(text);
}

Result<UserLookupResult> decode_user_lookup_via_tree(std::string_view text) {
  const auto value = json::parse(text, {});
  if (!value) return std::unexpected(value.error());
  const Decoder d(text);
  const Node root = Node::root(*value);
  if (auto ok = d.object(root); !ok) return std::unexpected(std::move(ok.error()));
  auto users = decode_list<UserInfo>(d, root, "users", decode_user);
  if (!users) return std::unexpected(std::move(users.error()));
  auto unresolved = decode_list<UnresolvedUid>(d, root, "unresolved", decode_unresolved);
  if (!unresolved) return std::unexpected(std::move(unresolved.error()));
  return UserLookupResult{std::move(*users), std::move(*unresolved)};
}

namespace {

Result<std::vector<std::string>> fetch_name_list(const std::vector<std::string>& args, std::string_view helper,
                                                 std::string_view what) {
  const auto text = call_kappix_helper(args, helper);
  if (!text) return std::unexpected(text.error());
  auto names = decode_name_list(*text);
  if (!names) return std::unexpected(Error("failed to parse " + std::string(what) + " JSON").caused_by(names.error()));
  return names;
}

}  // namespace

Result<std::string> call_kappix_helper(const std::vector<std::string>& args, std::string_view helper) {
  return helper_answer(helper, args, KAPPIX_TIME_LIMIT_SECS);
}

Result<std::vector<std::string>> list_admins(std::string_view helper) {
  return fetch_name_list({"admins"}, helper, "admins");
}

Result<std::vector<std::string>> list_reseller_users(std::string_view reseller, std::string_view helper) {
  return fetch_name_list({"reseller-users", std::string(reseller)}, helper, "reseller-users");
}

Result<UserLookupResult> lookup_users_by_uid(const std::vector<std::int64_t>& uids, std::string_view helper) {
  if (uids.empty()) return UserLookupResult{};
  std::vector<std::string> args;
  args.reserve(uids.size() + 1);
  args.emplace_back("user-info-sys");
  for (const std::int64_t uid : uids) args.push_back(std::to_string(uid));
  return decoded_helper_answer(helper, args, KAPPIX_TIME_LIMIT_SECS, "user-info-sys", decode_user_lookup);
}

}  // namespace kvostats

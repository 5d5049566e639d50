#include "kvostats-plugins/kappix_client.h"

#include <optional>
#include <utility>

#include "kvostats-core/base/json_decode.h"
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

}  // namespace

Result<std::vector<std::string>> parse_name_list(std::string_view text) {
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

Result<UserLookupResult> parse_user_lookup(std::string_view text) {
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
  auto names = parse_name_list(*text);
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
  return decoded_helper_answer(helper, args, KAPPIX_TIME_LIMIT_SECS, "user-info-sys", parse_user_lookup);
}

}  // namespace kvostats

/*
 * Asks the control-panel helper for name lists and uid lookups and decodes each answer with the
 * strict JSON reader, with AnswerSchema naming the required members of each lookup record.
 * Name-list parse errors are wrapped here as "failed to parse <what> JSON", with no output
 * excerpt. Lookups go through decoded_helper_answer, which adds the excerpt as a further cause.
 */
#include "kvostats-plugins/kappix_client.h"

#include <utility>

#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/json_record.h"
#include "kvostats-core/base/record_document.h"
#include "kvostats-plugins/helper_answer.h"

namespace kvostats {
namespace {

using json::Need;

// The members of the records of the "user-info-sys" answer, all required, in
// the order they are checked.
struct AnswerSchema {
  // The && chain stops visiting at the first member for which the visitor returns false.
  template <typename Visit>
  static bool members(UserLookupResult& r, Visit&& m) {
    return m(Need::Required, "users", r.users) && m(Need::Required, "unresolved", r.unresolved);
  }
  template <typename Visit>
  static bool members(UserInfo& r, Visit&& m) {
    return m(Need::Required, "uid", r.uid) && m(Need::Required, "username", r.username) &&
           m(Need::Required, "reseller", r.reseller) && m(Need::Required, "display_name", r.display_name) &&
           m(Need::Required, "email", r.email) && m(Need::Required, "locale", r.locale) &&
           m(Need::Required, "domain", r.domain);
  }
  template <typename Visit>
  static bool members(UnresolvedUid& r, Visit&& m) {
    return m(Need::Required, "uid", r.uid) && m(Need::Required, "reason", r.reason);
  }
};

}  // namespace

Result<std::vector<std::string>> parse_name_list(std::string_view text) {
  return json::decode_document<AnswerSchema, std::vector<std::string>>(text, {});
}

Result<UserLookupResult> parse_user_lookup(std::string_view text) {
  return json::decode_document<AnswerSchema, UserLookupResult>(text, {});
}

namespace {

Result<std::vector<std::string>> fetch_name_list(const std::vector<std::string>& args, std::string_view helper,
                                                 std::string_view what) {
  // Helper failures pass through unwrapped; only a parse error gets the "failed to parse" prefix.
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
  // Returns at once, so the helper is never run with "user-info-sys" and no uid.
  if (uids.empty()) return UserLookupResult{};
  std::vector<std::string> args;
  args.reserve(uids.size() + 1);
  args.emplace_back("user-info-sys");
  // Each uid becomes one decimal argument with its sign kept, so -5 gives "-5".
  for (const std::int64_t uid : uids) args.push_back(std::to_string(uid));
  // parse_user_lookup is the decode function, and the limit is the same one call_kappix_helper
  // uses.
  return decoded_helper_answer(helper, args, KAPPIX_TIME_LIMIT_SECS, "user-info-sys", parse_user_lookup);
}

}  // namespace kvostats

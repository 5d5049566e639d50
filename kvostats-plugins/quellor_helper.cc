#include "kvostats-plugins/quellor_helper.h"

#include <optional>
#include <span>
#include <utility>

#include "kvostats-core/base/json_decode.h"
#include "kvostats-core/base/json_reader.h"
#include "kvostats-plugins/helper_answer.h"

namespace kvostats {
namespace {

using json::Decoder;
using json::Node;

// Member `name` of an entry unless it is missing or null.
std::optional<Node> given(const Node& entry, std::string_view name) {
  const json::Value* v = entry.value.find(name);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return entry.member(name, *v);
}

Result<QuellorLimits> decode_entry(const Decoder& d, const Node& at) {
  if (auto ok = d.object(at); !ok) return std::unexpected(std::move(ok.error()));
  QuellorLimits limits;
  for (const auto& [name, into] : {std::pair{"cpu", &limits.cpu}, std::pair{"io", &limits.io}}) {
    if (const auto member = given(at, name)) {
      const auto number = d.f64(*member);
      if (!number) return std::unexpected(number.error());
      *into = *number;
    }
  }
  if (const auto member = given(at, "error")) {
    auto text = d.text(*member);
    if (!text) return std::unexpected(std::move(text.error()));
    limits.error = std::move(*text);
  }
  if (const json::Value* v = at.value.find("absent")) {
    const auto absent = d.boolean(at.member("absent", *v));
    if (!absent) return std::unexpected(absent.error());
    limits.absent = *absent;
  }
  return limits;
}

// True when some user name stands twice at the top of the document.
bool repeats_a_name(std::span<const json::Member> members) {
  for (std::size_t i = 1; i < members.size(); ++i) {
    if (members[i].key() == members[i - 1].key()) return true;
  }
  return false;
}

// The error of a document with a malformed entry. A document that names a
// user twice reports the first malformed entry in the text, any other one
// the first in name order, which `in_name_order` already is.
Error first_problem(const Decoder& d, const Node& root, Error in_name_order) {
  if (!repeats_a_name(root.value.members())) return in_name_order;
  for (const Node& entry : d.members_in_text_order(root)) {
    if (auto ok = decode_entry(d, entry); !ok) return ok.error();
  }
  return in_name_order;
}

}  // namespace

Result<QuellorLimitsMap> parse_quellor_limits(std::string_view text) {
  // Every entry counts, also one that a later entry of the same user replaces.
  const auto value = json::parse(text, {.duplicates = json::Duplicates::KeepAllAtTop});
  if (!value) return std::unexpected(value.error());
  const Decoder d(text);
  const Node root = Node::root(*value);
  if (auto ok = d.object(root); !ok) return std::unexpected(std::move(ok.error()));
  QuellorLimitsMap limits;
  limits.reserve(value->members().size());
  auto ok = d.each_member(root, [&](const Node& at) -> Result<void> {
    auto entry = decode_entry(d, at);
    if (!entry) return std::unexpected(std::move(entry.error()));
    limits.insert_or_assign(std::string(at.key), std::move(*entry));
    return {};
  });
  if (!ok) return std::unexpected(first_problem(d, root, std::move(ok.error())));
  return limits;
}

Result<QuellorLimitsMap> fetch_quellor_limits(const std::vector<std::string>& user_names,
                                              std::string_view helper) {
  if (user_names.empty()) return QuellorLimitsMap{};
  std::vector<std::string> args;
  args.reserve(user_names.size() + 1);
  args.emplace_back("limits");
  args.insert(args.end(), user_names.begin(), user_names.end());
  return decoded_helper_answer(helper, args, QUELLOR_LIMITS_TIME_LIMIT_SECS, "quellor-helper", parse_quellor_limits);
}

}  // namespace kvostats

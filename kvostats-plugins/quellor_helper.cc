#include "kvostats-plugins/quellor_helper.h"

#include <span>
#include <utility>

#include "kvostats-core/base/json_decode.h"
#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/json_record.h"
#include "kvostats-core/base/record_document.h"
#include "kvostats-core/base/record_tree.h"
#include "kvostats-plugins/helper_answer.h"

namespace kvostats {
namespace {

using json::Decoder;
using json::Need;
using json::Node;

// Every entry counts, also one that a later entry of the same user replaces.
constexpr json::ReaderOptions READER_OPTIONS{.duplicates = json::Duplicates::KeepAllAtTop};

// A user's entry: cpu, io and error may be null, as absent.
struct LimitsSchema {
  template <typename Visit>
  static bool members(QuellorLimits& r, Visit&& m) {
    return m(Need::Optional, "cpu", r.cpu) && m(Need::Optional, "io", r.io) && m(Need::Optional, "error", r.error) &&
           m(Need::Optional, "absent", r.absent);
  }
};

// True when some user name stands twice at the top of the document.
bool repeats_a_name(std::span<const json::Member> members) {
  for (std::size_t i = 1; i < members.size(); ++i) {
    if (members[i].key() == members[i - 1].key()) return true;
  }
  return false;
}

// The error of a document that is not an object of well-formed entries. A
// document that names a user twice reports the first malformed entry in the
// text, any other one the first in name order, which `in_name_order` already
// is, as is the reader's error of a text that is no JSON. Only a refused
// answer is read again for this.
Error first_problem(std::string_view text, Error in_name_order) {
  const auto value = json::parse(text, READER_OPTIONS);
  if (!value) return in_name_order;
  const Node root = Node::root(*value);
  if (!root.value.is_object() || !repeats_a_name(root.value.members())) return in_name_order;
  for (const Node& entry : Decoder(text).members_in_text_order(root)) {
    json::RecordTree<LimitsSchema> decoder(text);
    QuellorLimits limits;
    if (!decoder.decode(entry, limits)) return std::move(decoder.error);
  }
  return in_name_order;
}

}  // namespace

Result<QuellorLimitsMap> parse_quellor_limits(std::string_view text) {
  auto limits = json::decode_document<LimitsSchema, QuellorLimitsMap>(text, READER_OPTIONS);
  if (!limits) return std::unexpected(first_problem(text, std::move(limits.error())));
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

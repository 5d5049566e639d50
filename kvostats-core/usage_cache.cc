#include "kvostats-core/usage_cache.h"

#include <string>
#include <utility>

#include "kvostats-core/base/file_text.h"
#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/json_record.h"

namespace kvostats {
namespace {

using json::Need;

constexpr std::size_t MAX_DEPTH = 128;

struct UsageCache {
  UsageMap dbquellor_data;
};

// The members of the cache and of each user's entry, in the order they are checked.
struct CacheSchema {
  template <typename Visit>
  static bool members(UsageCache& r, Visit&& m) {
    return m(Need::Required, "dbquellor_data", r.dbquellor_data);
  }
  template <typename Visit>
  static bool members(DbQuellorStats& r, Visit&& m) {
    return m(Need::Optional, "cause_of_restrict", r.cause_of_restrict) && m(Need::Optional, "cpu", r.cpu) &&
           m(Need::Optional, "io", r.io) && m(Need::Optional, "time_of_restrict", r.time_of_restrict);
  }
};

}  // namespace

// The document is read keeping every repeated member: each entry of a user
// named twice is checked, and the later one is kept.
Result<UsageMap> parse_usage_cache(std::string_view text) {
  const auto root = json::parse(text, {MAX_DEPTH, json::Duplicates::KeepAll});
  if (!root) return std::unexpected(root.error());
  json::RecordTree<CacheSchema> decoder(text);
  UsageCache cache;
  if (!decoder.decode(json::Node::root(*root), cache)) return std::unexpected(std::move(decoder.error));
  return std::move(cache.dbquellor_data);
}

UsageMap read_usage_cache(std::string_view path) {
  // Text that is not UTF-8 is refused by the strict parser, so it needs no
  // check of its own.
  const auto text = read_whole_file(std::string(path));
  if (!text) return {};
  // No error is reported: the entries are decoded from the reader's events,
  // by the rules of parse_usage_cache, without a tree of them.
  UsageCache cache;
  json::RecordEvents<CacheSchema> entries(cache.dbquellor_data, json::Duplicates::KeepAll);
  const json::ItemHandoff handoff{"dbquellor_data", &entries, true};
  json::StreamReader reader({MAX_DEPTH, json::Duplicates::KeepAll, &handoff});
  if (!reader.feed(*text) || !reader.finish()) return {};
  // What stays of the document around the entries, which stand empty there.
  const json::Value rest = reader.take();
  UsageCache around;
  if (!json::RecordTree<CacheSchema>({}).decode(json::Node::root(rest), around)) return {};
  return std::move(cache.dbquellor_data);
}

}  // namespace kvostats

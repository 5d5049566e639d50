#include "kvostats-core/usage_cache.h"

#include <string>
#include <utility>

#include "kvostats-core/base/file_text.h"
#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/json_record.h"
#include "kvostats-core/base/record_document.h"

namespace kvostats {
namespace {

using json::Need;

// The document is read keeping every repeated member: each entry of a user
// named twice is checked, and the later one is kept.
constexpr json::ReaderOptions READER_OPTIONS{.max_depth = 128, .duplicates = json::Duplicates::KeepAll};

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

Result<UsageMap> parse_usage_cache(std::string_view text) {
  auto cache = json::decode_document<CacheSchema, UsageCache>(text, READER_OPTIONS);
  if (!cache) return std::unexpected(std::move(cache.error()));
  return std::move(cache->dbquellor_data);
}

UsageMap read_usage_cache(std::string_view path) {
  // Text that is not UTF-8 is refused by the strict parser, so it needs no
  // check of its own.
  const auto text = read_whole_file(std::string(path));
  if (!text) return {};
  // No error is reported: the entries are decoded from the reader's events,
  // by the rules of parse_usage_cache, without a tree of them.
  auto cache = json::decode_streamed<CacheSchema>(&UsageCache::dbquellor_data, UsageMap(), READER_OPTIONS,
                                                 [&text](json::StreamReader& reader) { return reader.feed(*text); });
  if (!cache) return {};
  return std::move(cache->dbquellor_data);
}

}  // namespace kvostats

#include "kvostats-core/usage_cache.h"

#include <functional>
#include <string>
#include <utility>

#include "kvostats-core/base/file_text.h"
#include "kvostats-core/base/json_decode.h"
#include "kvostats-core/base/json_direct.h"
#include "kvostats-core/base/json_reader.h"

namespace kvostats {
namespace {

using json::Decoder;
using json::Node;

constexpr std::size_t MAX_DEPTH = 128;
// The daemon writes a user's entry in some 90 bytes; a map with room for
// a few more than that spares rebuilding it as it grows.
constexpr std::size_t BYTES_PER_ENTRY_ESTIMATE = 64;

// Decodes the member `name` of `entry` with `read` into `into` when it is given.
template <typename Read, typename T>
Result<void> given_member(const Decoder& d, const Node& entry, std::string_view name, Read read, T& into) {
  const auto member = d.optional(entry, name);
  if (!member) return std::unexpected(member.error());
  if (!*member) return {};
  auto value = std::invoke(read, d, **member);
  if (!value) return std::unexpected(std::move(value.error()));
  into = std::move(*value);
  return {};
}

Result<DbQuellorStats> decode_stats(const Decoder& d, const Node& entry) {
  DbQuellorStats stats;
  auto ok = d.object(entry);
  if (ok) ok = given_member(d, entry, "cause_of_restrict", &Decoder::text, stats.cause_of_restrict);
  if (ok) ok = given_member(d, entry, "cpu", &Decoder::f64, stats.cpu);
  if (ok) ok = given_member(d, entry, "io", &Decoder::f64, stats.io);
  if (ok) ok = given_member(d, entry, "time_of_restrict", &Decoder::i64, stats.time_of_restrict);
  if (!ok) return std::unexpected(std::move(ok.error()));
  return stats;
}

// The document is read keeping every repeated member: each entry of a user
// named twice is checked, and the later one is kept.
Result<UsageMap> decode_cache(const Decoder& d, const Node& root) {
  if (auto ok = d.object(root); !ok) return std::unexpected(std::move(ok.error()));
  const auto data = d.required(root, "dbquellor_data");
  if (!data) return std::unexpected(data.error());
  UsageMap usage;
  usage.reserve(data->value.is_object() ? data->value.members().size() : 0);
  auto ok = d.each_member(*data, [&](const Node& entry) -> Result<void> {
    auto stats = decode_stats(d, entry);
    if (!stats) return std::unexpected(std::move(stats.error()));
    usage.insert_or_assign(std::string(entry.key), std::move(*stats));
    return {};
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return usage;
}

constexpr std::string_view DATA_MEMBER = "dbquellor_data";
constexpr std::string_view STATS_MEMBERS[] = {"cause_of_restrict", "cpu", "io", "time_of_restrict"};

// The cache read straight into the map. It takes only "dbquellor_data" at the
// top, and in each user's entry only the members the figures hold, each once
// and of its type; anything else gives up.
class CacheShape {
 public:
  explicit CacheShape(UsageMap& out) : out_(out) {}

  bool object_begin() {
    if (depth_ == 1 && !data_pending_) return false;
    if (depth_ > 2) return false;
    data_pending_ = false;
    if (depth_++ == 2) {
      entry_ = DbQuellorStats{};
      members_.clear();
    }
    return true;
  }
  bool object_end() {
    --depth_;
    if (depth_ == 2) out_.insert_or_assign(std::move(name_), std::move(entry_));
    return depth_ != 0 || data_seen_;
  }
  bool array_begin() { return false; }
  bool array_end() { return false; }
  bool key(std::string_view name) {
    switch (depth_) {
      case 1:
        if (name != DATA_MEMBER || data_seen_) return false;
        data_seen_ = data_pending_ = true;
        return true;
      case 2: name_.assign(name); return true;
      default: member_ = members_.take(name, STATS_MEMBERS); return member_ >= 0;
    }
  }
  bool string(std::string_view text) {
    if (!in_entry() || member_ != 0) return false;
    entry_.cause_of_restrict.assign(text);
    return true;
  }
  bool number(const json::Value& v) {
    if (!in_entry() || member_ == 0) return false;
    if (member_ != 3) {
      (member_ == 1 ? entry_.cpu : entry_.io) = v.to_double();
      return true;
    }
    const auto time = v.to_int64();
    if (time) entry_.time_of_restrict = *time;
    return time.has_value();
  }
  bool boolean(bool) { return false; }
  bool null() { return false; }

 private:
  bool in_entry() const { return depth_ == 3; }

  UsageMap& out_;
  int depth_ = 0;
  bool data_seen_ = false;
  bool data_pending_ = false;  ///< "dbquellor_data" named, its value next
  std::string name_;
  DbQuellorStats entry_;
  json::MemberSet members_;
  int member_ = -1;  ///< the entry's member whose value comes next
};

}  // namespace

std::optional<UsageMap> parse_usage_cache_direct(std::string_view text) {
  UsageMap out;
  out.reserve(text.size() / BYTES_PER_ENTRY_ESTIMATE);
  CacheShape shape(out);
  if (!json::read_direct(text, shape, MAX_DEPTH)) return std::nullopt;
  return out;
}

Result<UsageMap> parse_usage_cache(std::string_view text) {
  if (auto direct = parse_usage_cache_direct(text)) return std::move(*direct);
  return parse_usage_cache_via_tree(text);
}

Result<UsageMap> parse_usage_cache_via_tree(std::string_view text) {
  const auto root = json::parse(text, {MAX_DEPTH, json::Duplicates::KeepAll});
  if (!root) return std::unexpected(root.error());
  return decode_cache(Decoder(text), Node::root(*root));
}

UsageMap read_usage_cache(std::string_view path) {
  // Text that is not UTF-8 is refused by the strict parser, so it needs no
  // check of its own.
  const auto text = read_whole_file(std::string(path));
  if (!text) return {};
  return parse_usage_cache(*text).value_or(UsageMap{});
}

}  // namespace kvostats

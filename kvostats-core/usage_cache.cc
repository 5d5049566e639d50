#include "kvostats-core/usage_cache.h"

#include <functional>
#include <string>
#include <utility>

#include "kvostats-core/base/file_text.h"
#include "kvostats-core/base/json_decode.h"
#include "kvostats-core/base/json_reader.h"

namespace kvostats {
namespace {

using json::Decoder;
using json::Node;

constexpr std::size_t MAX_DEPTH = 128;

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

}  // namespace

Result<UsageMap> parse_usage_cache(std::string_view text) {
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

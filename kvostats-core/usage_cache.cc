#include "kvostats-core/usage_cache.h"

#include <cstdint>
#include <limits>
#include <string>

#include "kvostats-core/base/file_text.h"
#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/json_value.h"

namespace kvostats {
namespace {

constexpr std::string_view DATA_MEMBER = "dbquellor_data";
constexpr std::string_view STATS_MEMBERS[] = {"cause_of_restrict", "cpu", "io", "time_of_restrict"};
constexpr std::size_t MAX_DEPTH = 128;

std::optional<double> number(const json::Value& v) {
  if (!v.is_number()) return std::nullopt;
  return v.to_double();
}

std::optional<std::int64_t> int64(const json::Value& v) {
  if (v.kind() == json::Kind::Int) return v.as_int();
  if (v.kind() == json::Kind::UInt && v.as_uint() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(v.as_uint());
  }
  return std::nullopt;
}

std::optional<DbQuellorStats> decode_stats(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  DbQuellorStats stats;
  if (const json::Value* cause = v.find("cause_of_restrict")) {
    if (!cause->is_string()) return std::nullopt;
    stats.cause_of_restrict = cause->as_string();
  }
  if (const json::Value* cpu = v.find("cpu")) {
    const auto d = number(*cpu);
    if (!d) return std::nullopt;
    stats.cpu = *d;
  }
  if (const json::Value* io = v.find("io")) {
    const auto d = number(*io);
    if (!d) return std::nullopt;
    stats.io = *d;
  }
  if (const json::Value* time = v.find("time_of_restrict")) {
    const auto i = int64(*time);
    if (!i) return std::nullopt;
    stats.time_of_restrict = *i;
  }
  return stats;
}

// A document in which no object repeats a member.
std::optional<UsageMap> decode_cache(const json::Value& root) {
  if (!root.is_object()) return std::nullopt;
  const json::Value* data = root.find(DATA_MEMBER);
  if (data == nullptr || !data->is_object()) return std::nullopt;
  UsageMap usage;
  usage.reserve(data->members().size());
  for (const json::Member& m : data->members()) {
    auto stats = decode_stats(m.value);
    if (!stats) return std::nullopt;
    usage.emplace(std::string(m.key()), std::move(*stats));
  }
  return usage;
}

// Reads a cache document that repeats some member. The value model keeps only
// the last of repeated members, so this walks the text itself (already
// accepted as valid JSON by the reader): "dbquellor_data" and the usage
// members of an entry must not repeat, a repeated user name takes the later
// entry, and every entry, also one that a later one replaces, must be valid.
class RepeatedMembersReader {
 public:
  explicit RepeatedMembersReader(std::string_view text) : t_(text) {}

  std::optional<UsageMap> read() {
    UsageMap usage;
    bool seen_data = false;
    for_each_member([&](std::string_view name) {
      if (name != DATA_MEMBER) return skip_value();
      if (seen_data) failed_ = true;
      seen_data = true;
      for_each_member([&](std::string_view user) {
        if (auto stats = read_entry()) {
          usage.insert_or_assign(std::string(user), std::move(*stats));
        } else {
          failed_ = true;
        }
      });
    });
    if (failed_ || !seen_data) return std::nullopt;
    return usage;
  }

 private:
  std::optional<DbQuellorStats> read_entry() {
    skip_space();
    const std::size_t start = p_;
    unsigned seen = 0;
    for_each_member([&](std::string_view member) {
      for (unsigned i = 0; i < std::size(STATS_MEMBERS); ++i) {
        if (member != STATS_MEMBERS[i]) continue;
        if (seen & (1u << i)) failed_ = true;
        seen |= 1u << i;
      }
      skip_value();
    });
    const auto entry = json::parse(t_.substr(start, p_ - start), {MAX_DEPTH, json::Duplicates::LaterWins});
    if (!entry) return std::nullopt;
    return decode_stats(*entry);
  }

  void skip_space() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r')) ++p_;
  }

  // Calls `on_member` with each member name of the object at the position,
  // the position being at the member's value, which `on_member` consumes.
  // Anything but an object fails the read.
  template <typename F>
  void for_each_member(F&& on_member) {
    skip_space();
    if (p_ >= t_.size() || t_[p_] != '{') {
      failed_ = true;
      return skip_value();
    }
    ++p_;
    for (;;) {
      skip_space();
      if (p_ >= t_.size() || t_[p_] == '}') break;
      const std::string name = read_name();
      skip_space();
      ++p_;  // ':'
      skip_space();
      on_member(name);
      skip_space();
      if (p_ >= t_.size() || t_[p_] != ',') break;
      ++p_;
    }
    ++p_;  // '}'
  }

  std::string read_name() {
    const std::size_t start = p_;
    skip_string();
    const std::string_view literal = t_.substr(start, p_ - start);
    if (literal.find('\\') == std::string_view::npos) return std::string(literal.substr(1, literal.size() - 2));
    const auto decoded = json::parse(literal, {});
    return decoded && decoded->is_string() ? std::string(decoded->as_string()) : std::string();
  }

  void skip_string() {
    ++p_;  // opening quote
    while (p_ < t_.size() && t_[p_] != '"') p_ += t_[p_] == '\\' ? 2 : 1;
    ++p_;  // closing quote
  }

  void skip_value() {
    skip_space();
    if (p_ >= t_.size()) return;
    const char c = t_[p_];
    if (c == '"') return skip_string();
    if (c != '{' && c != '[') {
      while (p_ < t_.size() && std::string_view(",}] \t\r\n").find(t_[p_]) == std::string_view::npos) ++p_;
      return;
    }
    std::size_t depth = 0;
    while (p_ < t_.size()) {
      const char d = t_[p_];
      if (d == '"') {
        skip_string();
        continue;
      }
      ++p_;
      if (d == '{' || d == '[') ++depth;
      if ((d == '}' || d == ']') && --depth == 0) return;
    }
  }

  std::string_view t_;
  std::size_t p_ = 0;
  bool failed_ = false;
};

}  // namespace

std::optional<UsageMap> parse_usage_cache(std::string_view text) {
  // Almost every cache repeats no member at all: one pass through the reader.
  if (const auto root = json::parse(text, {MAX_DEPTH, json::Duplicates::Error})) return decode_cache(*root);
  if (!json::parse(text, {MAX_DEPTH, json::Duplicates::LaterWins})) return std::nullopt;
  return RepeatedMembersReader(text).read();
}

UsageMap read_usage_cache(std::string_view path) {
  const auto text = read_utf8_file(std::string(path));
  if (!text) return {};
  return parse_usage_cache(*text).value_or(UsageMap{});
}

}  // namespace kvostats

// The quellor's usage as the top report reads it: the daemon's usage cache,
// the usage monitor's "-c" output and its size rule, as arbitrary bytes; the
// first input byte chooses the reader. Properties: the cache file reads as the
// text does, empty where the text is refused; a cache the reader accepts,
// written back, reads back to the same map, also when every user is written
// twice (the later entry wins); a repeated "dbquellor_data" fails it; numbers
// written by the JSON writer read back exactly by the monitor's number and
// size rules; and a monitor line made from figures gives those figures.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kvostats-core/base/json_writer.h"
#include "kvostats-core/base/utf8.h"
#include "kvostats-core/monitor_output.h"
#include "kvostats-core/usage_cache.h"

namespace kvostats::fuzz {
namespace {

using json::Member;
using json::Value;

bool same_double(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

bool same(const UsageMap& a, const UsageMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [name, stats] : a) {
    const auto it = b.find(name);
    if (it == b.end()) return false;
    const DbQuellorStats& other = it->second;
    if (stats.cause_of_restrict != other.cause_of_restrict || !same_double(stats.cpu, other.cpu) ||
        !same_double(stats.io, other.io) || stats.time_of_restrict != other.time_of_restrict) {
      return false;
    }
  }
  return true;
}

Value stats_value(const DbQuellorStats& s) {
  return Value::object({Member("cause_of_restrict", Value::string(s.cause_of_restrict)),
                        Member("cpu", Value::number(s.cpu)), Member("io", Value::number(s.io)),
                        Member("time_of_restrict", Value::integer(s.time_of_restrict))});
}

// The cache document of `usage`; `earlier` (text) goes before each user's entry under its name.
std::string write_cache(const UsageMap& usage, std::string_view earlier, bool data_twice) {
  std::string data = "{";
  for (const auto& [name, stats] : usage) {
    if (data.size() > 1) data += ",\n";
    if (!earlier.empty()) {
      json::write_string(data, name);
      data += ": ";
      data += earlier;
      data += ",\n";
    }
    json::write_string(data, name);
    data += ": ";
    json::write(data, stats_value(stats), json::Layout::Compact);
  }
  data += "}";
  std::string out = "{\"version\": 2, ";
  if (data_twice) out += "\"dbquellor_data\": {}, ";
  return out + "\"dbquellor_data\": " + data + "}\n";
}

void check_cache(std::string_view text) {
  const auto usage = parse_usage_cache(text);
  // The file is read by the same rules, from the reader's events.
  static const std::string path = scratch_path("cache.json");
  write_scratch(path, text);
  const UsageMap read = read_usage_cache(path);
  FUZZ_CHECK(same(read, usage.value_or(UsageMap{})), std::string(text));
  if (!usage) return;
  for (const std::string_view earlier : {std::string_view(), std::string_view(R"({"cpu": 1, "io": [1]})"),
                                         std::string_view(R"({"cpu": 99, "cause_of_restrict": "cpu"})")}) {
    const std::string written = write_cache(*usage, earlier, false);
    const auto again = parse_usage_cache(written);
    if (earlier.find('[') != std::string_view::npos && !usage->empty()) {
      // An earlier entry that is malformed fails the document.
      FUZZ_CHECK(!again.has_value(), written);
      continue;
    }
    FUZZ_CHECK(again.has_value() && same(*usage, *again), written);
  }
  const std::string twice = write_cache(*usage, {}, true);
  FUZZ_CHECK(!parse_usage_cache(twice).has_value(), twice);
}

// A number as the JSON writer writes it reads back by the monitor's rules.
void check_numbers(double d) {
  if (!std::isfinite(d)) return;
  std::string text;
  json::write_double(text, d);
  const auto back = parse_decimal_float(text);
  FUZZ_CHECK(back && same_double(*back, d), text);
  FUZZ_CHECK(same_double(parse_size(text), d), text);
  if (std::isfinite(d * 1024)) FUZZ_CHECK(parse_size(text + "k") == d * 1024, text);
  if (std::isfinite(d * 1073741824.0)) FUZZ_CHECK(parse_size(text + "G") == d * 1073741824.0, text);
}

// A line made of known figures gives them back.
void check_line(std::string_view user, double cpu, double read, double write, std::int64_t time) {
  if (!std::isfinite(cpu) || !std::isfinite(read) || !std::isfinite(write)) return;
  if (user.empty() || split_unicode_white_space(user).size() != 1 || user != trim_unicode(user)) return;
  std::string line(user);
  const auto field = [&line](double v) {
    line += "  ";
    json::write_double(line, std::abs(v));
  };
  field(cpu);
  field(read);
  field(write);
  line += "  write/" + std::to_string(time);
  const auto parsed = parse_monitor_line(line);
  FUZZ_CHECK(parsed.has_value(), line);
  FUZZ_CHECK(parsed->user == user, line);
  FUZZ_CHECK(same_double(parsed->stats.cpu, std::abs(cpu)), line);
  FUZZ_CHECK(parsed->stats.io == std::abs(read) + std::abs(write), line);
  FUZZ_CHECK(parsed->stats.cause_of_restrict == "write" && parsed->stats.time_of_restrict == time, line);
}

}  // namespace
}  // namespace kvostats::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvostats;
  using namespace kvostats::fuzz;
  Input in(data, size);
  switch (in.byte() % 3) {
    case 0: check_cache(in.rest()); break;
    case 1: {
      // The run decodes the monitor's output with replacement before reading it.
      UsageMap usage = {{"alice", {"-", 50, 100, 0}}};
      merge_monitor_output(usage, utf8_lossy(in.rest()));
      break;
    }
    default: {
      const double cpu = std::bit_cast<double>(in.u64());
      const double read = std::bit_cast<double>(in.u64());
      const double write = std::bit_cast<double>(in.u64());
      const auto time = static_cast<std::int64_t>(in.u64());
      check_numbers(cpu);
      const std::string user = utf8_lossy(in.rest());
      check_line(user, cpu, read, write, time);
      (void)parse_size(user);
      (void)parse_monitor_line(user);
    }
  }
  return 0;
}

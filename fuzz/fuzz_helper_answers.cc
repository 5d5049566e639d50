// What the helper programs answer: the control panel's name lists and user
// records, and the quellor helper's limits document, as arbitrary bytes; the
// first input byte chooses the reader. Properties: whatever a reader accepts,
// written back as JSON, reads back to the same records; in the limits
// document a user named twice takes the later entry, and a malformed earlier
// entry still fails the whole document. The error texts built from a failed
// helper's streams are valid UTF-8 within their byte limits.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kvostats-core/base/json_writer.h"
#include "kvostats-core/base/utf8.h"
#include "kvostats-plugins/helper_answer.h"
#include "kvostats-plugins/kappix_client.h"
#include "kvostats-plugins/quellor_helper.h"
#include "kvostats-plugins/wait_status.h"

namespace kvostats::fuzz {
namespace {

using json::Member;
using json::Value;

bool same_double(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() &&
         (!a || std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b));
}

bool same(const QuellorLimits& a, const QuellorLimits& b) {
  return same_double(a.cpu, b.cpu) && same_double(a.io, b.io) && a.error == b.error && a.absent == b.absent;
}

bool same(const QuellorLimitsMap& a, const QuellorLimitsMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [name, limits] : a) {
    const auto it = b.find(name);
    if (it == b.end() || !same(limits, it->second)) return false;
  }
  return true;
}

void check_name_list(std::string_view text) {
  const auto names = parse_name_list(text);
  if (!names) return;
  std::vector<Value> items;
  for (const std::string& name : *names) items.push_back(Value::string(name));
  const std::string written = json::document(Value::array(std::move(items)), json::Layout::Compact);
  const auto again = parse_name_list(written);
  FUZZ_CHECK(again.has_value() && *again == *names, written);
}

void check_user_lookup(std::string_view text) {
  const auto found = parse_user_lookup(text);
  if (!found) return;
  std::vector<Value> users;
  for (const UserInfo& u : found->users) {
    users.push_back(Value::object({Member("uid", Value::integer(u.uid)), Member("username", Value::string(u.username)),
                                   Member("reseller", Value::string(u.reseller)),
                                   Member("display_name", Value::string(u.display_name)),
                                   Member("email", Value::string(u.email)), Member("locale", Value::string(u.locale)),
                                   Member("domain", Value::string(u.domain))}));
  }
  std::vector<Value> unresolved;
  for (const UnresolvedUid& u : found->unresolved) {
    unresolved.push_back(Value::object({Member("uid", Value::integer(u.uid)), Member("reason", Value::string(u.reason))}));
  }
  const std::string written = json::document(
      Value::object({Member("users", Value::array(std::move(users))),
                     Member("unresolved", Value::array(std::move(unresolved)))}),
      json::Layout::Pretty);
  const auto again = parse_user_lookup(written);
  FUZZ_CHECK(again.has_value(), written + "\n" + (again ? "" : again.error().one_line()));
  FUZZ_CHECK(again->users == found->users && again->unresolved == found->unresolved, written);
}

Value limits_value(const QuellorLimits& l) {
  return Value::object({Member("cpu", l.cpu ? Value::number(*l.cpu) : Value()),
                        Member("io", l.io ? Value::number(*l.io) : Value()),
                        Member("error", l.error ? Value::string(*l.error) : Value()),
                        Member("absent", Value::boolean(l.absent))});
}

// The limits document of `limits` as text, each user preceded by `earlier`
// (an entry under the same name, as text) when it is given.
std::string write_limits(const QuellorLimitsMap& limits, std::string_view earlier) {
  std::string out = "{";
  for (const auto& [name, entry] : limits) {
    if (out.size() > 1) out += ",\n";
    if (!earlier.empty()) {
      json::write_string(out, name);
      out += ": ";
      out += earlier;
      out += ",\n";
    }
    json::write_string(out, name);
    out += ": ";
    json::write(out, limits_value(entry), json::Layout::Pretty);
  }
  return out + "}\n";
}

void check_limits(std::string_view text) {
  const auto limits = parse_quellor_limits(text);
  if (!limits) return;
  for (const std::string_view earlier : {std::string_view(), std::string_view(R"({"absent": true, "cpu": 1})")}) {
    const std::string written = write_limits(*limits, earlier);
    const auto again = parse_quellor_limits(written);
    FUZZ_CHECK(again.has_value(), written + "\n" + (again ? "" : again.error().one_line()));
    FUZZ_CHECK(same(*limits, *again), written);
  }
  if (!limits->empty()) {
    const std::string written = write_limits(*limits, R"({"cpu": "fast"})");
    FUZZ_CHECK(!parse_quellor_limits(written).has_value(), written);
  }
}

// The excerpts of a failed helper's streams in error texts.
void check_excerpts(std::string_view bytes, int status) {
  const HelperOutput output{std::string(bytes), std::string(bytes), status};
  const std::string error = helper_exit_error("/usr/bin/helper", output);
  const std::string head = "/usr/bin/helper exited with " + wait_status_text(status) + ": ";
  FUZZ_CHECK(error.starts_with(head), error);
  FUZZ_CHECK(error.size() - head.size() <= HELPER_ERROR_EXCERPT_BYTES, printable(error));
  FUZZ_CHECK(is_valid_utf8(error), printable(error));
  if (is_valid_utf8(bytes)) {
    const std::string_view excerpt = helper_output_excerpt(bytes);
    FUZZ_CHECK(excerpt.size() <= HELPER_OUTPUT_EXCERPT_BYTES && bytes.starts_with(excerpt) && is_valid_utf8(excerpt),
               printable(excerpt));
  }
}

}  // namespace
}  // namespace kvostats::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvostats::fuzz;
  Input in(data, size);
  const std::uint8_t which = in.byte();
  const std::string_view text = in.rest();
  switch (which % 4) {
    case 0: check_name_list(text); break;
    case 1: check_user_lookup(text); break;
    case 2: check_limits(text); break;
    default: {
      Input status_bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
      const auto status = static_cast<int>(status_bytes.u64());
      check_excerpts(status_bytes.rest(), status);
    }
  }
  return 0;
}

#include "kvostats-plugins/quellor_helper.h"

#include <optional>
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

TextResult<QuellorLimits> decode_entry(const Decoder& d, const Node& at) {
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

// Counts the members of the top-level object of `text` (valid JSON with an
// object at the top). With `as_array` (a copy of `text`) it also turns that
// copy into an array of the member values: the top object's braces become
// brackets, and every member name with its colon becomes blanks. Line breaks
// are kept and every byte stays in place, so each element sits at its
// original line and column.
std::size_t top_level_members(std::string_view text, std::string* as_array) {
  std::size_t members = 0;
  int depth = 0;
  bool expect_name = false;
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      if ((*as_array)[k] != '\n') (*as_array)[k] = ' ';
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '"': {
        // Jump to the closing quote; a backslash always escapes the next byte.
        std::size_t end = i + 1;
        while ((end = text.find_first_of("\"\\", end)) != std::string_view::npos && text[end] == '\\') end += 2;
        if (end == std::string_view::npos) return members;
        if (depth == 1 && expect_name) {
          ++members;
          expect_name = false;
          end = text.find(':', end);
          if (end == std::string_view::npos) return members;
          if (as_array != nullptr) blank(i, end + 1);
        }
        i = end;
        break;
      }
      case '{':
      case '[':
        if (++depth == 1) {
          expect_name = true;
          if (as_array != nullptr) (*as_array)[i] = '[';
        }
        break;
      case '}':
      case ']':
        if (depth-- == 1 && as_array != nullptr) (*as_array)[i] = ']';
        break;
      case ',':
        if (depth == 1) expect_name = true;
        break;
      default:
        break;
    }
  }
  return members;
}

// Checks every entry of a document whose top level repeats a user name: the
// value model keeps only the later entry of each name, but an earlier one
// that is malformed still makes the document invalid.
TextResult<void> check_every_entry(std::string_view text) {
  std::string as_array(text);
  top_level_members(text, &as_array);
  const auto array = json::parse(as_array, {});
  if (!array) return std::unexpected(array.error());
  const Decoder d(as_array);
  const Node root = Node::root(*array);
  const auto items = array->items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (auto entry = decode_entry(d, root.item(i, items[i])); !entry) return std::unexpected(entry.error());
  }
  return {};
}

}  // namespace

TextResult<QuellorLimitsMap> decode_quellor_limits(std::string_view text) {
  const auto value = json::parse(text, {.duplicates = json::Duplicates::LaterWinsAtTop});
  if (!value) return std::unexpected(value.error());
  const Decoder d(text);
  const Node root = Node::root(*value);
  if (auto ok = d.object(root); !ok) return std::unexpected(std::move(ok.error()));
  const auto members = value->members();
  if (top_level_members(text, nullptr) != members.size()) {
    if (auto ok = check_every_entry(text); !ok) return std::unexpected(std::move(ok.error()));
  }
  QuellorLimitsMap limits;
  limits.reserve(members.size());
  for (const json::Member& m : members) {
    auto entry = decode_entry(d, root.member(m.key(), m.value));
    if (!entry) return std::unexpected(std::move(entry.error()));
    limits.emplace(std::string(m.key()), std::move(*entry));
  }
  return limits;
}

TextResult<QuellorLimitsMap> fetch_quellor_limits(const std::vector<std::string>& user_names,
                                                  std::string_view helper) {
  if (user_names.empty()) return QuellorLimitsMap{};
  std::vector<std::string> args;
  args.reserve(user_names.size() + 1);
  args.emplace_back("limits");
  args.insert(args.end(), user_names.begin(), user_names.end());
  return decoded_helper_answer(helper, args, QUELLOR_LIMITS_TIME_LIMIT_SECS, "quellor-helper", decode_quellor_limits);
}

}  // namespace kvostats

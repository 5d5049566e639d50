#include "kvostats-core/login_defs.h"

#include <optional>
#include <string>

#include "kvostats-core/base/decimal.h"
#include "kvostats-core/base/file_text.h"
#include "kvostats-core/base/trimmed_lines.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {

// Comment lines start with "#" and so never match a key; a line whose number
// does not parse is passed over for a later one.
std::optional<std::uint32_t> login_defs_setting(std::string_view text, std::string_view key) {
  if (!is_valid_utf8(text)) return std::nullopt;
  for (const std::string_view line : TrimmedLines(text)) {
    if (!line.starts_with(key)) continue;
    const auto fields = split_unicode_white_space(line);
    if (fields.size() < 2) continue;
    if (const auto value = parse_unsigned(fields[1], UINT32_MAX)) {
      return static_cast<std::uint32_t>(*value);
    }
  }
  return std::nullopt;
}

namespace {

std::optional<std::uint32_t> login_defs_value(std::string_view path, std::string_view key) {
  const auto text = read_utf8_file(std::string(path));
  if (!text) return std::nullopt;
  return login_defs_setting(*text, key);
}

}  // namespace

std::uint32_t login_defs_uid_min(std::string_view path) {
  return login_defs_value(path, "UID_MIN").value_or(DEFAULT_UID_MIN);
}

std::uint32_t login_defs_uid_max(std::string_view path) {
  return login_defs_value(path, "UID_MAX").value_or(DEFAULT_UID_MAX);
}

}  // namespace kvostats

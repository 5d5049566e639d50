#include "kvostats-cli/bin/kvo_read_snapshot/store_layout.h"

#include <limits>

#include "kvostats-core/base/decimal.h"

namespace kvostats {

std::optional<std::int64_t> snapshot_file_timestamp(std::string_view name) {
  // Checked on the raw bytes: replacing invalid UTF-8 by U+FFFD cannot make a
  // name end in the ASCII suffix, and a stem with such bytes is no number
  // either way.
  if (name.size() <= SNAPSHOT_SUFFIX.size() || !name.ends_with(SNAPSHOT_SUFFIX)) return std::nullopt;
  return parse_signed(name.substr(0, name.size() - SNAPSHOT_SUFFIX.size()));
}

bool is_account_directory_name(std::string_view name) {
  return parse_unsigned(name, std::numeric_limits<std::uint32_t>::max()).has_value();
}

std::string store_entry_path(std::string_view directory, std::string_view name) {
  std::string path;
  path.reserve(directory.size() + 1 + name.size());
  path += directory;
  path += '/';
  path += name;
  return path;
}

std::string account_directory_path(std::string_view root, std::uint32_t uid) {
  return store_entry_path(root, std::to_string(uid));
}

std::string snapshot_path(std::string_view root, std::uint32_t uid, std::int64_t time) {
  std::string name = std::to_string(time);
  name += SNAPSHOT_SUFFIX;
  return store_entry_path(account_directory_path(root, uid), name);
}

std::string_view store_entry_name(std::string_view path) { return path.substr(path.rfind('/') + 1); }

std::string_view store_entry_directory(std::string_view path) { return path.substr(0, path.rfind('/')); }

}  // namespace kvostats

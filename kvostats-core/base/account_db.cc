#include "kvostats-core/base/account_db.h"

#include <pwd.h>

#include <cerrno>

#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

AccountEntry entry_of(const passwd& found) {
  AccountEntry entry{static_cast<std::uint32_t>(found.pw_uid), std::nullopt};
  if (found.pw_name != nullptr) {
    std::string name(found.pw_name);
    if (is_valid_utf8(name)) entry.name = std::move(name);
  }
  return entry;
}

// Calls `lookup(entry, buffer, size, &found)`, one of the reentrant account
// calls, doubling `buffer` while it reports ERANGE and the cap allows.
// A lookup that reports ERANGE is repeated for the same entry.
template <typename Lookup>
OsResult<std::optional<AccountEntry>> with_growing_buffer(std::vector<char>& buffer, Lookup lookup) {
  if (buffer.size() < ACCOUNT_BUFFER_START) buffer.resize(ACCOUNT_BUFFER_START);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = lookup(&entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < ACCOUNT_BUFFER_CAP) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0) return std::unexpected(OsError{rc});
    if (found == nullptr) return std::nullopt;
    return entry_of(*found);
  }
}

}  // namespace

OsResult<std::optional<AccountEntry>> account_by_uid(std::uint32_t uid) {
  std::vector<char> buffer;
  return with_growing_buffer(buffer, [uid](passwd* entry, char* buf, std::size_t size, passwd** found) {
    return ::getpwuid_r(uid, entry, buf, size, found);
  });
}

OsResult<std::optional<AccountEntry>> account_by_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string c_name(name);
  std::vector<char> buffer;
  return with_growing_buffer(buffer, [&c_name](passwd* entry, char* buf, std::size_t size, passwd** found) {
    return ::getpwnam_r(c_name.c_str(), entry, buf, size, found);
  });
}

AccountWalk::AccountWalk() { ::setpwent(); }

AccountWalk::~AccountWalk() { ::endpwent(); }

OsResult<std::optional<AccountEntry>> AccountWalk::next() {
  // At the end the call reports ENOENT with no entry.
  auto entry = with_growing_buffer(buffer_, [](passwd* e, char* buf, std::size_t size, passwd** found) {
    return ::getpwent_r(e, buf, size, found);
  });
  if (!entry && entry.error().code == ENOENT) return std::nullopt;
  return entry;
}

}  // namespace kvostats

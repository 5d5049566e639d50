/*
 * Builds the @kvostats member added to each JSON Lines record from the host name, a cached account
 * name per uid, the file's place in the store, and its name time as RFC 3339 in UTC.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/log_record_keys.h"

#include <limits.h>
#include <unistd.h>

#include <ctime>
#include <utility>
#include <vector>

#include "kvostats-core/base/utf8.h"

namespace kvostats {

namespace {

// Seconds from the epoch to 0000-01-01 and to 10000-01-01, in UTC.
constexpr std::int64_t YEAR_0 = -62167219200;
constexpr std::int64_t YEAR_10000 = 253402300800;

json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? json::Value::string(*text) : json::Value();
}

}  // namespace

std::optional<std::string> local_host_name() {
  // gethostname is given one byte less than the zeroed buffer, so the last byte stays zero and the
  // text ends even when the name is cut.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  return utf8_lossy(name);
}

std::optional<std::string> rfc3339_utc(std::int64_t time) {
  // Checked before gmtime_r so that only four-digit years reach the formatting.
  if (time < YEAR_0 || time >= YEAR_10000) return std::nullopt;
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  if (::gmtime_r(&t, &tm) == nullptr) return std::nullopt;
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  if (n == 0) return std::nullopt;
  // %Y writes years below 1000 without leading zeros; RFC 3339 wants four digits.
  std::string out(text, n);
  const std::size_t year_digits = out.find('-');
  // E.g. year 1 gives "1-01-01T00:00:00Z": the first '-' is at index 1, so three zeros are
  // inserted to make "0001".
  if (year_digits < 4) out.insert(0, 4 - year_digits, '0');
  return out;
}

LogRecordKeys::LogRecordKeys(std::optional<std::string> host, AccountLookup accounts)
    : host_(std::move(host)), accounts_(std::move(accounts)) {}

const std::optional<std::string>& LogRecordKeys::account_name(std::uint32_t uid) {
  // Answers are kept per uid, nameless ones too, so accounts_ runs once per uid; std::map
  // references stay valid across later insertions.
  if (const auto it = names_.find(uid); it != names_.end()) return it->second;
  return names_.emplace(uid, accounts_(uid)).first->second;
}

void LogRecordKeys::add_to(json::Value& snapshot, const SnapshotCoordinates& where) {
  // An unknown host leaves the id starting with "/".
  std::string id = host_.value_or("");
  id += '/';
  id += utf8_lossy(where.account_directory);
  id += '/';
  id += utf8_lossy(where.file_name);
  std::vector<json::Member> keys;
  keys.emplace_back("account", text_or_null(account_name(where.uid)));
  keys.emplace_back("host", text_or_null(host_));
  keys.emplace_back("id", json::Value::string(id));
  keys.emplace_back("time", text_or_null(rfc3339_utc(where.time)));
  json::Value member = json::Value::object(std::move(keys));
  // Anything other than an object is moved under "snapshot" in a new object, so the member can be
  // set on it.
  if (!snapshot.is_object()) {
    std::vector<json::Member> wrapper;
    wrapper.emplace_back(std::string(WRAPPED_SNAPSHOT_MEMBER), std::move(snapshot));
    snapshot = json::Value::object(std::move(wrapper));
  }
  snapshot.set(RECORD_KEYS_MEMBER, std::move(member));
}

}  // namespace kvostats

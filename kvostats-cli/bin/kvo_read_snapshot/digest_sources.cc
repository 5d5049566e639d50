#include "kvostats-cli/bin/kvo_read_snapshot/digest_sources.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_int.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_uid.h"
#include "kvostats-core/base/account_db.h"

namespace kvostats {

KeptMembers members_read_by_digest() {
  return KeptMembers::only(
      {"dump_time", "uid", "incident_start_time", "snap_faults", "snap_proc", "snap_sql", "snap_http"});
}

AccountNameLookup account_names() {
  auto known = std::make_shared<std::map<std::int64_t, std::optional<std::string>>>();
  return [known](std::int64_t uid) -> std::optional<std::string> {
    if (uid < 0 || uid > UINT32_MAX) return std::nullopt;
    if (const auto it = known->find(uid); it != known->end()) return it->second;
    std::optional<std::string> name;
    if (auto entry = account_by_uid(static_cast<std::uint32_t>(uid)); entry && *entry) name = (*entry)->name;
    return known->emplace(uid, std::move(name)).first->second;
  };
}

SnapshotRefetch snapshot_refetch(std::string_view root) {
  return [root = std::string(root)](std::int64_t uid, std::int64_t time) -> std::optional<json::Value> {
    if (uid < 0 || uid > UINT32_MAX) return std::nullopt;
    auto found = scan_snapshots(static_cast<std::uint32_t>(uid), time, time, root, {}, members_read_by_digest());
    if (!found) return std::nullopt;
    for (json::Value& doc : *found) {
      if (snapshot_signed_uid(doc) == uid && snapshot_int_member(doc, "dump_time") == time) return std::move(doc);
    }
    return std::nullopt;
  };
}

}  // namespace kvostats

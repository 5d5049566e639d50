/*
 * Builds the three things the digest reads besides the scan: the fixed list of members it folds,
 * an account-name lookup, and a refetch closure. The name lookup's cache is a shared map captured
 * by the closure, so every copy of one lookup shares what it has found. The refetch closure
 * rebuilds the snapshot's path from root, uid and time, reads only the digest's members, and gives
 * the document only while it still carries that uid and time.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/digest_sources.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_file.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_int.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_uid.h"
#include "kvostats-cli/bin/kvo_read_snapshot/store_layout.h"
#include "kvostats-core/base/account_db.h"

namespace kvostats {

KeptMembers members_read_by_digest() {
  return KeptMembers::only(
      {"dump_time", "uid", "incident_start_time", "snap_faults", "snap_proc", "snap_sql", "snap_http"});
}

AccountNameLookup account_names() {
  auto known = std::make_shared<std::map<std::int64_t, std::optional<std::string>>>();
  return [known](std::int64_t uid) -> std::optional<std::string> {
    // A uid outside the 32-bit range is answered with nothing, without a lookup or a cache entry.
    if (uid < 0 || uid > UINT32_MAX) return std::nullopt;
    // A cached answer is given as it is, including a cached nothing, so a nameless or failed uid
    // is looked up once.
    if (const auto it = known->find(uid); it != known->end()) return it->second;
    std::optional<std::string> name;
    // A name is taken only when the lookup succeeded and found an entry; otherwise nothing is
    // cached for this uid.
    if (auto entry = account_by_uid(static_cast<std::uint32_t>(uid)); entry && *entry) name = (*entry)->name;
    return known->emplace(uid, std::move(name)).first->second;
  };
}

SnapshotRefetch snapshot_refetch(std::string_view root) {
  return [root = std::string(root)](std::int64_t uid, std::int64_t time) -> std::optional<json::Value> {
    if (uid < 0 || uid > UINT32_MAX) return std::nullopt;
    // One reader per thread for every text it reads again: its buffers and
    // decompressor are reused.
    thread_local SnapshotFileReader reader;
    const std::string path = snapshot_path(root, static_cast<std::uint32_t>(uid), time);
    const KeptMembers kept = members_read_by_digest();
    std::uint64_t estimate = 0;
    SnapshotFileResult read = reader.read_members(path, kept.names, estimate);
    auto* doc = std::get_if<json::Value>(&read);
    // A file that fails to read, or was rewritten with another uid or dump_time since the scan,
    // gives nothing, so the caller keeps the key's bytes.
    if (doc == nullptr || snapshot_signed_uid(*doc) != uid || snapshot_int_member(*doc, "dump_time") != time) {
      return std::nullopt;
    }
    return std::move(*doc);
  };
}

}  // namespace kvostats

#include "kvostats-cli/bin/kvo_read_snapshot/store_digest.h"

#include <any>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/digest_sources.h"
#include "kvostats-core/base/directory_listing.h"
#include "kvostats-cli/bin/kvo_read_snapshot/incident_stats.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_file.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_stream.h"
#include "kvostats-cli/bin/kvo_read_snapshot/store_layout.h"
#include "kvostats-core/base/decimal.h"

namespace kvostats {
namespace {

/// The account directories of one digest: whose each is ("+1000" and "1000"
/// both belong to uid 1000), and which is the last of each account.
struct AccountDirectories {
  const std::vector<std::string>& paths;
  std::vector<std::int64_t> uids;
  std::map<std::int64_t, std::size_t> last;

  explicit AccountDirectories(const std::vector<std::string>& dirs) : paths(dirs) {
    for (std::size_t i = 0; i < dirs.size(); ++i) {
      const std::string_view name = store_entry_name(dirs[i]);
      uids.push_back(static_cast<std::int64_t>(parse_unsigned(name, UINT32_MAX).value_or(0)));
      last[uids.back()] = i;
    }
  }
};

/// Folds `path` into `digest` when its document still belongs to account `uid`.
void fold_again(SnapshotFileReader& reader, const std::string& path, std::int64_t uid, IncidentDigest& digest) {
  const SnapshotFileResult read = reader.read(path);
  const auto* doc = std::get_if<json::Value>(&read);
  if (doc != nullptr && incident_of(*doc).uid == uid) digest.add(*doc);
}

/// Counts account `uid` again from scratch: the files of its directories in
/// range and its documents found elsewhere. Files are read quietly: their
/// events were given by the walk, which also examined every file of these
/// directories (a cap cuts only the last directory it enters).
void count_again(std::int64_t uid, const AccountDirectories& dirs, const std::vector<std::string>& elsewhere,
                 std::int64_t from, std::int64_t to, std::size_t top, IncidentDigest& digest) {
  digest.drop_account(uid);
  SnapshotFileReader reader;
  for (std::size_t i = 0; i < dirs.paths.size(); ++i) {
    if (dirs.uids[i] != uid) continue;
    auto listing = DirectoryListing::open(dirs.paths[i]);
    while (listing) {
      const auto entry = listing->next();
      if (!entry || !*entry) break;
      const auto timestamp = snapshot_file_timestamp(**entry);
      if (!timestamp || *timestamp < from || *timestamp > to) continue;
      fold_again(reader, store_entry_path(dirs.paths[i], **entry), uid, digest);
    }
  }
  for (const std::string& path : elsewhere) fold_again(reader, path, uid, digest);
  digest.finish_account(uid, top);
}

}  // namespace

Result<IncidentDigest> digest_store(std::optional<std::uint32_t> uid, std::int64_t from, std::int64_t to,
                                    std::size_t top, std::string_view root, const ScanLimits& limits) {
  auto paths = snapshot_account_directories(uid, root);
  if (!paths) return std::unexpected(std::move(paths.error()));
  AccountDirectories dirs(*paths);
  IncidentDigest digest;
  std::set<std::int64_t> finished;
  // Documents lying in another account's directory, by the account they
  // belong to (only accounts with directories: the others finish at the end).
  std::map<std::int64_t, std::vector<std::string>> elsewhere;
  std::set<std::int64_t> recount;
  // Each document is counted on the worker that read it; here its counts are only merged.
  const SnapshotPreparer count = [](json::Value&& doc) { return std::any(SnapshotTally::of(doc)); };
  const PreparedScanOrderVisitor fold = [&](std::size_t dir, const std::string& path, std::any&& counted) {
    auto& snapshot = std::any_cast<SnapshotTally&>(counted);
    const std::int64_t owner = snapshot.incident.uid;
    if (owner != dirs.uids[dir] && dirs.last.contains(owner)) elsewhere[owner].push_back(path);
    if (finished.contains(owner)) {
      recount.insert(owner);
    } else {
      digest.add(std::move(snapshot));
    }
    return Result<void>();
  };
  const DirectoryDone finish = [&](std::size_t dir) {
    const std::int64_t account = dirs.uids[dir];
    if (dirs.last.at(account) != dir) return;
    digest.finish_account(account, top);
    finished.insert(account);
  };
  if (auto walked = visit_prepared_in_scan_order(*paths, uid.has_value(), from, to, count, fold, finish, limits,
                                                 members_read_by_digest());
      !walked) {
    return std::unexpected(std::move(walked.error()));
  }
  for (const std::int64_t account : recount) count_again(account, dirs, elsewhere[account], from, to, top, digest);
  return digest;
}

}  // namespace kvostats

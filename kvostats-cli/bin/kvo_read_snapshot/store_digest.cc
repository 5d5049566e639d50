#include "kvostats-cli/bin/kvo_read_snapshot/store_digest.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/digest_sources.h"
#include "kvostats-core/base/directory_listing.h"
#include "kvostats-cli/bin/kvo_read_snapshot/incident_stats.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_file.h"
#include "kvostats-cli/bin/kvo_read_snapshot/store_walk.h"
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

/// Folds each snapshot's counts, made on the worker that read it, into the
/// digest in walk order, and ranks an account as soon as its last directory
/// is done.
class DigestFold final : public StoreVisitor<SnapshotTally> {
 public:
  DigestFold(const AccountDirectories& dirs, std::size_t top) : dirs_(dirs), top_(top) {}

  Result<void> visit(std::size_t dir, const std::string& path, SnapshotTally&& snapshot) override {
    const std::int64_t owner = snapshot.incident.uid;
    if (owner != dirs_.uids[dir] && dirs_.last.contains(owner)) elsewhere[owner].push_back(path);
    if (finished_.contains(owner)) {
      recount.insert(owner);
    } else {
      digest.add(std::move(snapshot));
    }
    return {};
  }
  void directory_done(std::size_t dir) override {
    const std::int64_t account = dirs_.uids[dir];
    if (dirs_.last.at(account) != dir) return;
    digest.finish_account(account, top_);
    finished_.insert(account);
  }

  IncidentDigest digest;
  /// Documents lying in another account's directory, by the account they
  /// belong to (only accounts with directories: the others finish at the end).
  std::map<std::int64_t, std::vector<std::string>> elsewhere;
  /// Accounts ranked before one of their documents turned up elsewhere.
  std::set<std::int64_t> recount;

 private:
  const AccountDirectories& dirs_;
  std::size_t top_;
  std::set<std::int64_t> finished_;
};

}  // namespace

Result<IncidentDigest> digest_store(std::optional<std::uint32_t> uid, std::int64_t from, std::int64_t to,
                                    std::size_t top, std::string_view root, const ScanLimits& limits) {
  auto paths = snapshot_account_directories(uid, root);
  if (!paths) return std::unexpected(std::move(paths.error()));
  AccountDirectories dirs(*paths);
  DigestFold fold(dirs, top);
  // Each document is counted on the worker that read it; here its counts are only merged.
  auto count = prepare_each<SnapshotTally>(members_read_by_digest(),
                                           [](json::Value&& doc) { return SnapshotTally::of(doc); });
  if (auto walked = walk_store<SnapshotTally>(*paths, uid.has_value(), from, to, limits, false, std::move(count), fold);
      !walked) {
    return std::unexpected(std::move(walked.error()));
  }
  for (const std::int64_t account : fold.recount) {
    count_again(account, dirs, fold.elsewhere[account], from, to, top, fold.digest);
  }
  return std::move(fold.digest);
}

}  // namespace kvostats

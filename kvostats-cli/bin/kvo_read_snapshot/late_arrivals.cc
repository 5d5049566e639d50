/*
 * Finds snapshot files named before an edge whose change time falls at or after a moment on the
 * file clock, looking only into account directories modified since that moment, and words the
 * warning for each one found.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/late_arrivals.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "kvostats-cli/bin/kvo_read_snapshot/human_duration.h"
#include "kvostats-cli/bin/kvo_read_snapshot/store_walk.h"
#include "kvostats-core/base/directory_listing.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

// Whole nanoseconds on one scale, e.g. {2 s, 5 ns} gives 2000000005, so directory and file times
// compare directly with seen_until.
std::int64_t nanoseconds(const timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }

}  // namespace

std::int64_t file_clock_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return nanoseconds(now);
}

std::vector<LateArrival> late_arrivals(std::optional<std::uint32_t> uid, std::int64_t edge, std::int64_t seen_until,
                                       std::string_view root) {
  std::vector<LateArrival> found;
  auto dirs = snapshot_account_directories(uid, root);
  // No account directories, as for a missing store, yields an empty list.
  if (!dirs) return found;
  for (const std::string& dir : *dirs) {
    struct stat dir_status {};
    // Adding a file changes its directory: one unchanged since holds nothing new.
    if (::stat(dir.c_str(), &dir_status) != 0 || nanoseconds(dir_status.st_mtim) < seen_until) continue;
    auto listing = DirectoryListing::open(dir);
    if (!listing) continue;
    std::vector<LateArrival> here;
    while (true) {
      const auto entry = listing->next();
      // Ends this directory when the listing fails or runs out.
      if (!entry || !*entry) break;
      const auto time = snapshot_file_timestamp(**entry);
      if (!time || *time >= edge) continue;
      const std::string path = store_entry_path(dir, **entry);
      struct stat status {};
      // lstat leaves symbolic links unfollowed, so they fail S_ISREG and are skipped, like files
      // changed before seen_until.
      if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || nanoseconds(status.st_ctim) < seen_until) {
        continue;
      }
      // Lateness in seconds: a name time of 1700000000 and a change time of 1700007290 give 7290.
      here.push_back({path, status.st_ctim.tv_sec - *time});
    }
    // Files sort by path within their directory; directories keep the order they were listed in.
    std::sort(here.begin(), here.end(), [](const LateArrival& a, const LateArrival& b) { return a.path < b.path; });
    found.insert(found.end(), here.begin(), here.end());
  }
  return found;
}

std::string late_arrival_warning(const LateArrival& file, std::int64_t window) {
  return "snapshot " + utf8_lossy(file.path) + " landed " + human_duration(file.late) +
         " after the time in its name, later than the late window of " + human_duration(window) +
         ": it is not printed (--late-window sets the window)";
}

}  // namespace kvostats

/*
 * Holds the walk's non-template parts: which account directories a walk reads, how a document is
 * trimmed to its kept members and charged, how a file's text claims in-flight room before parsing,
 * and the events and errors for unreadable files and caps. The StoreWalk template calls the report
 * functions as it takes each outcome in order. snapshot_account_directories gives it the list of
 * directories it walks.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/store_walk.h"

#include <sys/stat.h>

#include <limits>

#include "kvostats-cli/bin/kvo_read_snapshot/diagnostics.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

// Clamps at the maximum rather than wrapping, so a huge estimate still lies above any cap.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

/// The account directories of an all-accounts walk, in listing order.
/// The whole listing is taken before any of them is opened.
Result<std::vector<std::string>> account_directories(std::string_view root) {
  // An existing root that cannot be listed fails here; snapshot_account_directories has already
  // turned a root that fails stat into an empty list.
  auto listing = DirectoryListing::open(std::string(root));
  if (!listing) {
    return std::unexpected(Error("Failed to read " + utf8_lossy(root)).caused_by(os_error_text(listing.error())));
  }
  std::vector<std::string> dirs;
  while (true) {
    const auto entry = listing->next();
    // A listing that fails part-way ends there; what was listed is kept.
    if (!entry || !*entry) break;
    // Names are checked before anything is opened; "1000.old" and "abc" are passed over, and so is
    // a plain file named "1000".
    if (!is_account_directory_name(**entry)) continue;
    std::string path = store_entry_path(root, **entry);
    if (is_directory(path)) dirs.push_back(std::move(path));
  }
  return dirs;
}

/// Most estimate one byte of JSON text can be charged: a one-character value
/// with its comma is charged 32, and no other text is charged more per byte.
constexpr std::uint64_t MAX_CHARGE_PER_TEXT_BYTE = 16;

}  // namespace

TextAdmission claim_room(InFlightRoom& room, std::uint64_t copies, std::uint64_t unclaimed_text) {
  // The lambda holds room by reference, so room must outlive every read that uses it. With copies
  // 1 and an unclaimed text of 65536, a 65536-byte text claims nothing, while a 65537-byte text
  // claims 16 × 65537 plus RETAINED_VALUE_CHARGE.
  return [&room, copies, unclaimed_text](std::uint64_t text_bytes) {
    return text_bytes <= unclaimed_text ||
           room.claim(copies * (MAX_CHARGE_PER_TEXT_BYTE * text_bytes + RETAINED_VALUE_CHARGE));
  };
}

json::Value keep_members(json::Value document, const KeptMembers& kept) {
  if (kept.whole) return document;
  if (!document.is_object()) return json::Value();
  // Members come out in the order of kept.names, names the document lacks are skipped, and each
  // kept value is moved out of the document.
  std::vector<json::Member> members;
  for (const std::string_view name : kept.names) {
    if (json::Value* value = document.find(name)) members.emplace_back(name, std::move(*value));
  }
  return json::Value::object(std::move(members));
}

// With a per-value charge C, {"a": "xy"} costs C for the object, C + 1 for the member and its
// name, and C + 2 for the string: 99 at 32.
std::uint64_t retained_size_estimate(const json::Value& value) {
  std::uint64_t total = RETAINED_VALUE_CHARGE;
  switch (value.kind()) {
    case json::Kind::String:
      return saturating_add(total, value.as_string().size());
    case json::Kind::Array:
      for (const json::Value& item : value.items()) total = saturating_add(total, retained_size_estimate(item));
      return total;
    case json::Kind::Object:
      for (const json::Member& m : value.members()) {
        total = saturating_add(total, RETAINED_VALUE_CHARGE + m.key().size());
        total = saturating_add(total, retained_size_estimate(m.value));
      }
      return total;
    default:
      return total;
  }
}

Result<std::vector<std::string>> snapshot_account_directories(std::optional<std::uint32_t> uid,
                                                               std::string_view root) {
  const std::string root_path(root);
  struct stat st;
  // Any stat failure of the root yields no directories rather than an error.
  if (::stat(root_path.c_str(), &st) != 0) return std::vector<std::string>();
  if (!uid) return account_directories(root);
  std::string path = account_directory_path(root, *uid);
  if (!is_directory(path)) return std::vector<std::string>();
  return std::vector<std::string>{std::move(path)};
}

void report_read_error(const std::string& path, const Error& error) {
  // Logged at debug level, so an unreadable file gives no warning.
  KVO_EVENT(Level::Debug, READER_TARGET, "Failed to read snapshot " + utf8_lossy(path) + ": " + error.message);
}

void report_over_cap(const std::string& path) {
  KVO_EVENT(Level::Warn, READER_TARGET,
            "snapshot " + utf8_lossy(path) + " exceeds the per-file " + std::to_string(PER_FILE_DECOMPRESSED_CAP) +
                "-byte decompressed-size cap; skipped (detail omitted from this result)");
}

Result<void> report_scan_cap(ScanStop stop, bool one_account, const ScanLimits& limits) {
  if (stop == ScanStop::Finished) return {};
  // With entry_cap 30 an all-accounts walk warns of the "30-entry examined cap", while a
  // one-account walk returns the error without "examined".
  const bool entries = stop == ScanStop::EntryCap;
  const std::string cap = entries ? std::to_string(limits.entry_cap) + "-entry"
                                  : std::to_string(limits.heap_cap) + "-byte retained-heap";
  if (one_account) {
    return std::unexpected(Error("snapshot set exceeds the " + cap + " cap; narrow the time range"));
  }
  KVO_EVENT(Level::Warn, READER_TARGET,
            "all-user snapshot scan hit the " + cap + (entries ? " examined" : "") +
                " cap; returning partial results (narrow the time range for a complete view)");
  return {};
}

}  // namespace kvostats

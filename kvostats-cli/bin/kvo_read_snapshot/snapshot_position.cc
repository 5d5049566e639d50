/*
 * Tracks which snapshot files were printed at or after a since time, so one is not printed twice,
 * and saves that state as compact JSON and reads it back. The set is ordered by time first, so
 * advance drops all older entries in one erase. Record and wanted ignore times before since,
 * keeping the set within what the bound covers.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_position.h"

#include <utility>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/store_layout.h"
#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/json_value.h"
#include "kvostats-core/base/json_writer.h"

namespace kvostats {

bool SnapshotPosition::wanted(std::string_view account, std::string_view name, std::int64_t time) const {
  if (time < since_) return false;
  return !printed_.contains({time, std::string(account), std::string(name)});
}

void SnapshotPosition::record(std::string_view account, std::string_view name, std::int64_t time) {
  if (time >= since_) printed_.emplace(time, std::string(account), std::string(name));
}

// A since that does not move forward changes nothing. Otherwise lower_bound on (since, "", "")
// finds the first entry at since, because empty strings sort first; moving from 10 to 20, (15,
// ...) goes and (20, ...) stays.
void SnapshotPosition::advance(std::int64_t since) {
  if (since <= since_) return;
  since_ = since;
  printed_.erase(printed_.begin(), printed_.lower_bound({since, std::string(), std::string()}));
}

std::string SnapshotPosition::to_text() const {
  std::vector<json::Value> printed;
  printed.reserve(printed_.size());
  // Only account and name are saved; from_text takes each time back from the file name.
  for (const auto& [time, account, name] : printed_) {
    std::vector<json::Value> pair;
    pair.push_back(json::Value::string(account));
    pair.push_back(json::Value::string(name));
    printed.push_back(json::Value::array(std::move(pair)));
  }
  std::vector<json::Member> members;
  members.emplace_back("printed", json::Value::array(std::move(printed)));
  if (seen_until_) members.emplace_back("seen_ns", json::Value::integer(*seen_until_));
  members.emplace_back("since", json::Value::integer(since_));
  members.emplace_back("version", json::Value::integer(POSITION_VERSION));
  return json::document(json::Value::object(std::move(members)), json::Layout::Compact);
}

Result<SnapshotPosition> SnapshotPosition::from_text(std::string_view text) {
  // Depth 3 holds the object, the printed array and its pairs.
  auto parsed = json::parse(text, {.max_depth = 3});
  if (!parsed) return std::unexpected(Error("not a saved position").caused_by(parsed.error()));
  const json::Value& doc = *parsed;
  const json::Value* version = doc.is_object() ? doc.find("version") : nullptr;
  if (version == nullptr || !version->is_integer()) return std::unexpected(Error("no version"));
  if (version->kind() != json::Kind::UInt || version->as_uint() != POSITION_VERSION) {
    return std::unexpected(Error("unknown version (this program reads version " + std::to_string(POSITION_VERSION) + ")"));
  }
  const json::Value* since = doc.find("since");
  // A UInt above INT64_MAX would not fit the signed since.
  if (since == nullptr || !since->is_integer() ||
      (since->kind() == json::Kind::UInt && since->as_uint() > static_cast<std::uint64_t>(INT64_MAX))) {
    return std::unexpected(Error("no valid \"since\""));
  }
  SnapshotPosition position(since->kind() == json::Kind::Int ? since->as_int()
                                                             : static_cast<std::int64_t>(since->as_uint()));
  const json::Value* seen = doc.find("seen_ns");
  if (seen != nullptr) {
    // Only a UInt within the signed range is taken, so a negative seen_ns is refused.
    if (seen->kind() != json::Kind::UInt || seen->as_uint() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::unexpected(Error("no valid \"seen_ns\""));
    }
    position.set_seen_until(static_cast<std::int64_t>(seen->as_uint()));
  }
  const json::Value* printed = doc.find("printed");
  if (printed == nullptr || !printed->is_array()) return std::unexpected(Error("no valid \"printed\""));
  for (const json::Value& entry : printed->items()) {
    const bool pair = entry.is_array() && entry.items().size() == 2 && entry.items()[0].is_string() &&
                      entry.items()[1].is_string();
    const auto time = pair ? snapshot_file_timestamp(entry.items()[1].as_string()) : std::nullopt;
    // When the entry is not a string pair, time is empty and || stops before items()[0] is read;
    // any bad entry rejects the whole text.
    if (!time || !is_account_directory_name(entry.items()[0].as_string())) {
      return std::unexpected(Error("no valid \"printed\""));
    }
    position.record(entry.items()[0].as_string(), entry.items()[1].as_string(), *time);
  }
  return position;
}

}  // namespace kvostats

/*
 * Reads a document's uid member as unsigned or as signed, giving 0 whenever that reading cannot
 * hold it.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_uid.h"

#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_int.h"

namespace kvostats {

std::uint64_t snapshot_uid(const json::Value& doc) {
  const json::Value* uid = doc.find("uid");
  return uid != nullptr && uid->kind() == json::Kind::UInt ? uid->as_uint() : 0;
}

std::int64_t snapshot_signed_uid(const json::Value& doc) {
  const json::Value* uid = doc.find("uid");
  // An integer past the signed range, such as 9223372036854775808, also comes out as 0.
  return uid != nullptr && uid->is_integer() ? snapshot_int(uid).value_or(0) : 0;
}

}  // namespace kvostats

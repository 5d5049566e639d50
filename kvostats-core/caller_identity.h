// Who is calling: whether this process lives in the system's initial user
// namespace, and which account name a uid has. The namespace check trusts only
// files that procfs itself lists, under the expected names, for this very
// process, so nothing mounted over /proc can make a contained caller look like
// the host's superuser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kvostats-core/system_paths.h"

namespace kvostats {

/// The file-system type number that fstatfs reports for procfs.
inline constexpr long PROCFS_TYPE = 0x9FA0;

/// True only when the procfs mounted at `proc_root` shows this process with
/// the identity mapping of the initial user namespace as its only uid_map
/// line ("0", "0", "4294967295"). Every failure, of a check or of a system
/// call, gives false. Reads the files afresh on each call.
bool in_initial_user_namespace(std::string_view proc_root = PROC_ROOT);

/// Whether the text of a uid_map file is the identity mapping of the initial
/// user namespace: valid UTF-8 with exactly one line that is not blank, of
/// the three fields "0", "0" and "4294967295" (compared as text, so "00" or
/// "+0" do not count) separated by white space, as the kernel pads them.
bool uid_map_is_identity(std::string_view text);

/// The account name of `uid`; nothing when the uid has no account, the
/// account database cannot be read, or the name is not valid UTF-8.
std::optional<std::string> user_name_for_uid(std::uint32_t uid);

}  // namespace kvostats

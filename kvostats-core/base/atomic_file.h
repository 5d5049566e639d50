// Replacing a file as a whole: the new content goes to a fresh file beside the
// target and is renamed over it, so a reader of the target sees either the old
// content or the new one, never a part, and a failure leaves the target as it was.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "kvostats-core/base/os_error.h"

namespace kvostats {

/// Writes `content` to a new file in the directory of `path` and renames it
/// over `path`. The new file is created exclusively under an unpredictable
/// name and never through a symbolic link, so nothing planted in a shared
/// directory can redirect the write; it gets exactly `mode` (whatever the
/// umask) and is synced before the rename, and the directory after it. A
/// symbolic link at `path` is replaced itself, its target left alone.
///
/// On failure the OS error of the failing step comes back and no temporary
/// file remains; `path` is unchanged unless only the final directory sync failed.
OsResult<void> replace_file(const std::string& path, std::string_view content, mode_t mode);

}  // namespace kvostats

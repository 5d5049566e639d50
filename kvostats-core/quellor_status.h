// Whether the quellor (the server's database-load service) is usable, as its
// control tool "/usr/sbin/brol" tells, and the quellor's operating mode, as the
// statistics suite's quellor helper tells. Neither ever fails: every problem
// gives a defined answer that the top report shows as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kvostats-core/base/json_value.h"
#include "kvostats-core/system_paths.h"

namespace kvostats {

/// Whether the quellor can be used.
enum class QuellorState { Enabled, Disabled, Error };

/// "enabled", "disabled" or "error": the state as the top report names it.
std::string_view quellor_state_name(QuellorState state);

struct QuellorStatus {
  QuellorState state = QuellorState::Disabled;
  /// A template whose placeholders "%(name)s" stand for values of `context`.
  std::optional<std::string> message;
  /// A JSON object of text values, one per placeholder name of `message`.
  std::optional<json::Value> context;
};

/// Disabled when `brol` does not exist (symbolic links followed); enabled
/// without running it unless the caller is the superuser in the initial user
/// namespace; otherwise the answer of `brol list`: enabled when it exits
/// with 0 and writes nothing on standard error, else an error with a message
/// (the OS error text when it cannot be started; the service-disabled template
/// when it cannot reach the service; "brol error: %(output)s" otherwise, also
/// for a tool killed at its time limit or whose end cannot be seen).
QuellorStatus detect_quellor_status(bool caller_is_superuser, std::string_view brol = BROL_TOOL);

/// The output of `helper quellor-mode`, trimmed, and unquoted when it is one
/// JSON string literal; "none" when the helper cannot be started, does not end
/// within its time limit, cannot be waited for, or exits with a status other
/// than 0.
std::string fetch_quellor_mode(std::string_view helper);

}  // namespace kvostats

/*
 * Detects whether the quellor is usable and fetches its mode by running external tools with a time
 * limit and no input. Detection checks the tool's existence with stat first. It runs "brol list"
 * only for the superuser and sorts the outcome into enabled, a start failure, the socket message
 * or a generic error. The error carries its output as a JSON context. The mode is the helper's
 * trimmed output, unquoted when it is a single JSON string.
 */
#include "kvostats-core/quellor_status.h"

#include <sys/stat.h>

#include <vector>

#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/os_error.h"
#include "kvostats-core/base/program_runner.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

// Children read standard input from the null device rather than inheriting it.
constexpr SpawnOptions NULL_INPUT{.input = SpawnOptions::Input::NullDevice};

json::Value text_object(std::vector<json::Member>&& members) { return json::Value::object(std::move(members)); }

}  // namespace

std::string_view quellor_state_name(QuellorState state) {
  switch (state) {
    case QuellorState::Enabled: return "enabled";
    case QuellorState::Disabled: return "disabled";
    case QuellorState::Error: return "error";
  }
  // Reached only for a value outside the three enumerators.
  return "error";
}

QuellorStatus detect_quellor_status(bool caller_is_superuser, std::string_view brol) {
  struct stat st;
  // stat follows symbolic links, so a dangling link counts as a missing tool and gives Disabled.
  if (::stat(std::string(brol).c_str(), &st) != 0) return {QuellorState::Disabled, std::nullopt, std::nullopt};
  // Only the host's superuser may talk to the service; for anybody else the
  // quellor counts as there whenever its tool is installed.
  if (!caller_is_superuser) return {QuellorState::Enabled, std::nullopt, std::nullopt};

  const RunResult run = run_program(brol, {"list"}, TOOL_TIME_LIMIT_SECS, NULL_INPUT);
  // Only a start failure reports the OS error. Timeouts and unseen ends fall through with whatever
  // output was captured.
  if (!run && run.error().kind == RunFailure::Kind::NotStarted) {
    return {QuellorState::Error, os_error_text(run.error().os), std::nullopt};
  }
  // A tool killed at its limit, or whose end could not be seen, has failed;
  // what it wrote until then still tells how.
  if (utf8_lossy(run ? run->out : run.error().out).find("can't connect to socket") != std::string::npos) {
    return {QuellorState::Error,
            "%(util)s is disabled in the system. Please, run \"%(command)s\" to start the service",
            text_object({{"util", json::Value::string("MySQL quellor")},
                         {"command", json::Value::string("service db_quellor restart")}})};
  }
  const std::string err = utf8_lossy(run ? run->err : run.error().err);
  // Success needs both a seen exit status of 0 and an empty standard error. Output on standard
  // error alone makes it an error.
  if (run && run->status == 0 && err.empty()) return {QuellorState::Enabled, std::nullopt, std::nullopt};
  return {QuellorState::Error, "brol error: %(output)s",
          text_object({{"output", json::Value::string(trim_unicode(err))}})};
}

std::string fetch_quellor_mode(std::string_view helper) {
  const auto run = run_program(helper, {"quellor-mode"}, TOOL_TIME_LIMIT_SECS, NULL_INPUT);
  if (!run || run->status != 0) return "none";
  const std::string out = utf8_lossy(run->out);
  const std::string_view trimmed = trim_unicode(out);
  // Only a single JSON string is unquoted; a number or two strings fall through to the raw trimmed
  // text.
  if (const auto literal = json::parse(trimmed, {}); literal && literal->is_string()) {
    return std::string(literal->as_string());
  }
  return std::string(trimmed);
}

}  // namespace kvostats

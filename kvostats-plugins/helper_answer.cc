/*
 * Turns one helper run into either its standard output or a single error. Runner failures pass
 * through unchanged. Any non-zero wait status becomes an "exited with" message that quotes
 * standard error. Output that fails UTF-8 validation is refused.
 */
#include "kvostats-plugins/helper_answer.h"

#include <optional>
#include <utility>

#include "kvostats-core/base/utf8.h"
#include "kvostats-plugins/wait_status.h"

namespace kvostats {

Result<std::string> helper_answer(std::string_view helper, const std::vector<std::string>& args,
                                  std::uint64_t time_limit_secs) {
  Result<HelperOutput> run = run_helper(helper, args, time_limit_secs);
  if (!run) return std::unexpected(std::move(run.error()));
  // A death by signal also leaves the wait status non-zero, so it is reported here as well.
  if (run->status != 0) return std::unexpected(Error(helper_exit_error(helper, *run)));
  if (const std::optional<std::string> problem = utf8_problem(run->out)) {
    return std::unexpected(Error("helper output is not valid UTF-8").caused_by(*problem));
  }
  return std::move(run->out);
}

std::string helper_exit_error(std::string_view helper, const HelperOutput& output) {
  const std::string err = utf8_lossy(output.err);
  return utf8_lossy(helper) + " exited with " + wait_status_text(output.status) + ": " +
         std::string(utf8_prefix(trim_unicode(err), HELPER_ERROR_EXCERPT_BYTES));
}

std::string_view helper_output_excerpt(std::string_view text) {
  return utf8_prefix(text, HELPER_OUTPUT_EXCERPT_BYTES);
}

}  // namespace kvostats

// What a helper of the statistics suite answered, as its clients judge it: the
// helper must exit with status 0 and print valid UTF-8 on standard output;
// anything else becomes an error in the form every client shares (the texts
// below are the errors' one_line() forms).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kvostats-core/base/error.h"
#include "kvostats-plugins/helper_runner.h"

namespace kvostats {

/// Most bytes of a failed helper's standard error quoted in an "exited with" error.
inline constexpr std::size_t HELPER_ERROR_EXCERPT_BYTES = 500;
/// Most bytes of a helper's standard output quoted after "output=" in a parse error.
inline constexpr std::size_t HELPER_OUTPUT_EXCERPT_BYTES = 200;

/// Runs `helper` with `args` and returns its standard output, valid UTF-8 and
/// untrimmed; standard error is ignored when the helper succeeds. Errors: the
/// runner's text unchanged; helper_exit_error() for a non-zero wait status;
/// "helper output is not valid UTF-8: <decoder description>".
Result<std::string> helper_answer(std::string_view helper, const std::vector<std::string>& args,
                                  std::uint64_t time_limit_secs);

/// "<helper> exited with <status text>: <standard error>", the standard error
/// decoded with replacement, stripped of Unicode white space at both ends and
/// cut to HELPER_ERROR_EXCERPT_BYTES on a character boundary. The ": " stays
/// when nothing is left of it.
std::string helper_exit_error(std::string_view helper, const HelperOutput& output);

/// The first HELPER_OUTPUT_EXCERPT_BYTES at most of `text` (valid UTF-8), cut
/// on a character boundary and not trimmed.
std::string_view helper_output_excerpt(std::string_view text);

/// Runs `helper` with `args` and reads its answer with `decode`, a function
/// from the answer text to a Result. Errors: those of helper_answer();
/// a malformed answer: "failed to parse <what> JSON", caused by the decoder
/// error, caused in turn by "output=<helper_output_excerpt() of the answer>".
template <typename Decode>
auto decoded_helper_answer(std::string_view helper, const std::vector<std::string>& args,
                           std::uint64_t time_limit_secs, std::string_view what, Decode decode)
    -> decltype(decode(std::string_view())) {
  const Result<std::string> text = helper_answer(helper, args, time_limit_secs);
  if (!text) return std::unexpected(text.error());
  auto decoded = decode(std::string_view(*text));
  if (!decoded) {
    return std::unexpected(Error("failed to parse " + std::string(what) + " JSON")
                               .caused_by(decoded.error())
                               .caused_by("output=" + std::string(helper_output_excerpt(*text))));
  }
  return decoded;
}

}  // namespace kvostats

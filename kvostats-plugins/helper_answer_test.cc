/*
 * Checks the exact texts of helper_exit_error and helper_output_excerpt over tables of cases: exit
 * and signal statuses, white space trimmed only at the ends, invalid bytes, and byte cuts that
 * land inside a multi-byte character.
 */
#include "kvostats-plugins/helper_answer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kvostats {
namespace {

constexpr std::string_view HELPER = "/opt/helper";

TEST(HelperAnswer, ExitErrorQuotesTrimmedStandardError) {
  struct Case {
    int status;
    std::string err;
    std::string expected;
  };
  const std::string a499(499, 'a');
  // Statuses use the wait encoding, where an exit code is shifted left by eight, so 2 << 8 is exit
  // 2 and a bare 9 is death by signal 9. In the last case U+FFFD takes three bytes, making 499 + 3
  // = 502, so the cut at 500 drops it whole.
  const std::vector<Case> cases = {
      {2 << 8, "  line one\nline two\n\t", "/opt/helper exited with exit status: 2: line one\nline two"},
      {9, "", "/opt/helper exited with signal: 9 (SIGKILL): "},
      {1 << 8, " \n ", "/opt/helper exited with exit status: 1: "},
      // No-break space, em space, ideographic space and next line are white space too.
      {1 << 8, "\u00a0\u2003 msg \u3000\u0085", "/opt/helper exited with exit status: 1: msg"},
      {1 << 8, "\xff" "bad\xc3", "/opt/helper exited with exit status: 1: \ufffd" "bad\ufffd"},
      {1 << 8, std::string(600, 'b'), "/opt/helper exited with exit status: 1: " + std::string(500, 'b')},
      {1 << 8, "   " + std::string(500, 'b') + "c", "/opt/helper exited with exit status: 1: " + std::string(500, 'b')},
      // Byte 500 falls inside "é": the cut moves back to the character's start.
      {1 << 8, a499 + "\u00e9z", "/opt/helper exited with exit status: 1: " + a499},
      // Invalid bytes become U+FFFD (three bytes) before the cut.
      {1 << 8, a499 + "\xff", "/opt/helper exited with exit status: 1: " + a499},
  };
  for (const Case& c : cases) {
    // The "ignored" standard output never appears, since only standard error is quoted.
    EXPECT_EQ(helper_exit_error(HELPER, HelperOutput{"ignored", c.err, c.status}), c.expected) << c.err;
  }
  EXPECT_EQ(helper_exit_error("/opt/h\xffx", HelperOutput{"", "e", 1 << 8}),
            "/opt/h\ufffdx exited with exit status: 1: e");
}

TEST(HelperAnswer, OutputExcerptIsCutOnACharacterBoundary) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // 199 x's plus the three-byte euro sign make 202 bytes, and byte 200 falls inside the euro sign,
  // so 199 remain. 198 x's plus the two-byte "é" fill exactly 200 bytes, so only "!" is cut off.
  const std::vector<Case> cases = {
      {"  {\"a\": \n", "  {\"a\": \n"},
      {std::string(250, 'x'), std::string(200, 'x')},
      {std::string(200, 'x'), std::string(200, 'x')},
      {std::string(199, 'x') + "\u20ac", std::string(199, 'x')},
      {std::string(198, 'x') + "\u00e9!", std::string(198, 'x') + "\u00e9"},
  };
  for (const Case& c : cases) EXPECT_EQ(helper_output_excerpt(c.text), c.expected);
}

}  // namespace
}  // namespace kvostats

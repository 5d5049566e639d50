/*
 * Pins the exact text of report, one_line and os_error_text.
 */
#include "kvostats-core/base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "kvostats-core/base/os_error.h"

namespace kvostats {
namespace {

TEST(Error, ReportWithoutAndWithCauses) {
  EXPECT_EQ(Error("User 'x' not found").report(), "Error: User 'x' not found\n");
  // A single cause is printed without a number.
  EXPECT_EQ(Error("Failed to open output file: /root/x/out.txt").caused_by(os_error(ENOENT)).report(),
            "Error: Failed to open output file: /root/x/out.txt\n\nCaused by:\n"
            "    No such file or directory (os error 2)\n");
  const Error inner = Error("Invalid period: h").caused_by("cannot parse integer from empty string");
  // The inner error's own cause is flattened after its message, so the lines are numbered 0 and 1.
  EXPECT_EQ(Error("outer").caused_by(inner).report(),
            "Error: outer\n\nCaused by:\n    0: Invalid period: h\n"
            "    1: cannot parse integer from empty string\n");
}

TEST(Error, OneLine) {
  EXPECT_EQ(Error("helper timed out after 15s").one_line(), "helper timed out after 15s");
  const Error inner = Error("expected value at line 1 column 1").caused_by("output=x");
  // one_line joins message, inner message and inner cause with ": ".
  EXPECT_EQ(Error("failed to parse admins JSON").caused_by(inner).one_line(),
            "failed to parse admins JSON: expected value at line 1 column 1: output=x");
}

TEST(Error, OsErrorText) {
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace kvostats

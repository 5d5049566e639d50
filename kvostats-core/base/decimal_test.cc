/*
 * Exercises the three parsers at the edges of their ranges and on malformed text, including custom
 * 32-bit bounds.
 */
#include "kvostats-core/base/decimal.h"

#include <gtest/gtest.h>

namespace kvostats {
namespace {

TEST(Decimal, Unsigned) {
  EXPECT_EQ(parse_unsigned("+7"), 7u);
  EXPECT_EQ(parse_unsigned("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parse_unsigned("4294967295", UINT32_MAX), UINT32_MAX);
  // Each is rejected for a missing digit, a minus sign, a blank, a prefix, a fraction, one past
  // UINT64_MAX, or a doubled sign.
  for (const char* bad : {"", "+", "-1", " 7", "7 ", "0x10", "1.5", "18446744073709551616", "++1"}) {
    EXPECT_FALSE(parse_unsigned(bad).has_value()) << bad;
  }
  EXPECT_FALSE(parse_unsigned("4294967296", UINT32_MAX).has_value());
  // Leading zeros are accepted.
  EXPECT_EQ(parse_unsigned("010"), 10u);
}

TEST(Decimal, Signed) {
  EXPECT_EQ(parse_signed("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_signed("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parse_signed("-3"), -3);
  EXPECT_EQ(parse_signed("+5"), 5);
  EXPECT_EQ(parse_signed("-0"), 0);
  EXPECT_EQ(parse_signed("-2147483648", INT32_MIN, INT32_MAX), INT32_MIN);
  for (const char* bad : {"", "-", "+", " 5", "5.0", "1e3", "9223372036854775808",
                          "-9223372036854775809", "--1"}) {
    EXPECT_FALSE(parse_signed(bad).has_value()) << bad;
  }
  EXPECT_FALSE(parse_signed("2147483648", INT32_MIN, INT32_MAX).has_value());
  // A negative number is refused outright when the minimum is 0 or above.
  EXPECT_FALSE(parse_signed("-1", 0, 10).has_value());
}

}  // namespace
}  // namespace kvostats

#include "kvostats-cli/bin/novix_top/scaled_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kvostats {
namespace {

TEST(ScaledNumber, ThreeDigitsAndASuffix) {
  struct Case {
    double value;
    ScaleBase base;
    const char* text;
  };
  constexpr auto DEC = ScaleBase::Decimal;
  constexpr auto BIN = ScaleBase::Binary;
  const std::vector<Case> cases = {
      // Below a thousand: whole numbers exact, others to three digits.
      {0, DEC, "0"},
      {-0.0, DEC, "0"},
      {5, DEC, "5"},
      {999, DEC, "999"},
      {12.5, DEC, "12.5"},
      {1.5, DEC, "1.50"},
      {0.5, DEC, "0.50"},
      {0.001, DEC, "0.00"},
      {9.996, DEC, "10.0"},
      {99.96, DEC, "100"},
      {999.4, DEC, "999"},
      // Rounding onto the next suffix.
      {999.5, DEC, "1.00k"},
      {1000, DEC, "1.00k"},
      {1234, DEC, "1.23k"},
      {9994, DEC, "9.99k"},
      {9996, DEC, "10.0k"},
      {12345, DEC, "12.3k"},
      {99960, DEC, "100k"},
      {999499, DEC, "999k"},
      {999500, DEC, "1.00M"},
      {332e6, DEC, "332M"},
      {1e9, DEC, "1.00G"},
      {1e12, DEC, "1.00T"},
      {2.5e15, DEC, "2.50P"},
      {18446744073709551615.0, DEC, "18.4E"},
      {999.4e18, DEC, "999E"},
      {1e21, DEC, "1.00e+21"},
      {1e300, DEC, "1.00e+300"},
      // Memory in bytes.
      {1000, BIN, "0.98k"},
      {1023, BIN, "1.00k"},
      {1024, BIN, "1.00k"},
      {1536, BIN, "1.50k"},
      {332412754, BIN, "317M"},
      {1073741824, BIN, "1.00G"},
      {1048575.0 * 1024, BIN, "1.00G"},
      {5.5 * 1024 * 1024 * 1024 * 1024, BIN, "5.50T"},
      // Signs and what is not a number.
      {-1500, DEC, "-1.50k"},
      {-7, DEC, "-7"},
      {-0.001, DEC, "0.00"},
      {std::numeric_limits<double>::quiet_NaN(), DEC, "?"},
      {-std::numeric_limits<double>::infinity(), BIN, "?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scaled_number(c.value, c.base), c.text) << c.value << " base " << static_cast<unsigned>(c.base);
  }
}

// Whatever the value, the text fits the column the table gives it: four
// digits or three and a point, a suffix, and a sign.
TEST(ScaledNumber, NeverWiderThanSixCharacters) {
  for (const ScaleBase base : {ScaleBase::Decimal, ScaleBase::Binary}) {
    for (double v = 0.001; v < 1e20; v *= 1.003) {
      EXPECT_LE(scaled_number(v, base).size(), 5u) << v;
      EXPECT_LE(scaled_number(-v, base).size(), 6u) << v;
    }
  }
}

}  // namespace
}  // namespace kvostats

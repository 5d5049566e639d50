// Shared by the tests of local time: a zone set for one scope, and zone
// rules written out in POSIX form. A test that needs a real zone's history
// names it ("Africa/Cairo") and reads it from the zone database (tzdata).
#pragma once

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace kvostats::testing {

/// Central European time: summer time from the last Sunday of March, 02:00,
/// to the last Sunday of October, 03:00.
inline constexpr const char* BERLIN = "CET-1CEST,M3.5.0,M10.5.0/3";

/// Sets TZ for its lifetime and puts the earlier value back.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace kvostats::testing

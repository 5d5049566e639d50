// A stand-in for a helper program in tests: a shell script that logs its
// arguments one per line, prints a canned answer on standard output and then
// runs a tail of shell commands (by default it exits with status 0).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "kvostats-core/testing/test_support.h"

namespace kvostats::testing {

class FakeHelper {
 public:
  explicit FakeHelper(const std::string& answer, const std::string& tail = "exit 0\n");

  std::string path() const { return (dir_ / "helper").string(); }
  /// Whether the helper was started at all.
  bool ran() const { return std::filesystem::exists(log()); }
  /// The arguments of its last run.
  std::vector<std::string> args() const;

 private:
  std::filesystem::path log() const { return dir_ / "args.log"; }
  TempDir dir_;
};

}  // namespace kvostats::testing

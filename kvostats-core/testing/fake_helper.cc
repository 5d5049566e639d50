/*
 * Writes a fake helper script. The script records each of its arguments on its own line in log(),
 * prints the fixed answer file, then runs the given tail; args() reads that log back line by line.
 */
#include "kvostats-core/testing/fake_helper.h"

#include <sstream>

namespace kvostats::testing {

FakeHelper::FakeHelper(const std::string& answer, const std::string& tail) {
  write_file(dir_ / "answer", answer);
  write_file(dir_ / "helper",
             "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log().string() + "'\ncat '" + (dir_ / "answer").string() +
                 "'\n" + tail,
             0755);
}

std::vector<std::string> FakeHelper::args() const {
  std::istringstream in(read_file(log()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace kvostats::testing

// Helpers for tests only: a temporary directory removed with its contents,
// small file writers, real zlib streams (zlib_compress.h, included here for
// every test), and a child-process runner that captures both output streams.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kvostats-core/testing/zlib_compress.h"

namespace kvostats::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

/// Writes `content` to `path`, creating parent directories; `mode` is applied with chmod.
void write_file(const std::filesystem::path& path, std::string_view content, mode_t mode = 0644);
std::string read_file(const std::filesystem::path& path);

struct ProcessResult {
  std::string out;
  std::string err;
  int status = 0;       ///< raw wait status
  int exit_code() const;  ///< exit code, or 128 + signal number for a death by signal
};

/// Runs `argv` (argv[0] an absolute path) with `env` added to the environment
/// (an empty value removes the variable), optional standard input, and waits.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env = {},
                          std::string_view stdin_data = {});

}  // namespace kvostats::testing

// The namespace runner every end-to-end case uses: a fixture tree laid over
// /etc, /var and /usr of a private mount namespace, the built program run in
// it as root, as a plain user, or as root of a container.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvostats-core/testing/test_support.h"

namespace kvostats::e2e {

struct RunAs {
  std::optional<std::pair<uid_t, gid_t>> user;  ///< a non-root caller
  bool container_root = false;                  ///< uid 0 in a new user namespace
};

/// `a` followed by `b`: an argument list with more arguments.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b);

/// The path of the snapshot of account `uid` at time `t` in the store.
std::string snapshot_path(std::uint32_t uid, std::int64_t t);

class Fixture {
 public:
  Fixture();

  /// Where the fixture file for the absolute system path `path` lives.
  std::filesystem::path at(std::string_view path) const;
  /// Writes the fixture file for the absolute system path `path`.
  void write(std::string_view path, std::string_view content, mode_t mode = 0644) const;
  /// What a run wrote to the absolute system path `path` (its upper layer copy).
  std::filesystem::path written(std::string_view path) const;
  /// An /etc/passwd of the host's accounts plus `lines` ("name:x:uid:gid::/home/name:/bin/sh").
  void add_accounts(const std::vector<std::string>& lines) const;
  /// Makes the host's `path` absent in runs (an overlay whiteout), so a case
  /// that needs "no such file" does not depend on what the host holds there.
  void hide(std::string_view path) const;

  /// Runs `argv` inside the fixture; a fresh upper layer per run.
  testing::ProcessResult run(const std::vector<std::string>& argv, const RunAs& as = {},
                             const std::map<std::string, std::string>& env = {}) const;
  /// The same through `bash -c SCRIPT`, where "$@" in SCRIPT is the namespaced command.
  testing::ProcessResult run_shell(const std::string& script, const std::vector<std::string>& argv,
                                   const std::map<std::string, std::string>& env = {}) const;

  const std::filesystem::path& scratch() const { return dir_.path(); }

  /// The command line that runs `argv` inside the fixture, for a runner of
  /// its own (such as a terminal); a fresh upper layer.
  std::vector<std::string> wrap(const std::vector<std::string>& argv, const RunAs& as = {}) const;

 private:

  testing::TempDir dir_;
};

}  // namespace kvostats::e2e

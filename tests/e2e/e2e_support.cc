/*
 * Test helpers that stage files in a scratch tree and run programs through a namespace runner
 * script. The scratch directory holds "root", the fixture files placed at their system paths, and
 * "upper", which each run receives as its writable layer. `at` and `written` map an absolute
 * system path to its place in each of these. `wrap` clears "upper" before building the runner
 * command, so results must be read through `written` before the next `run`, `run_shell` or `wrap`
 * call.
 */
#include "tests/e2e/e2e_support.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kvostats::e2e {

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string snapshot_path(std::uint32_t uid, std::int64_t t) {
  return "/var/kvo/snapshots/" + std::to_string(uid) + "/" + std::to_string(t) + ".snapshot";
}

Fixture::Fixture() {
  std::filesystem::create_directories(dir_ / "root");
  // Opens the scratch directory to every user, so runs as a non-root caller can reach the tree.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
}

std::filesystem::path Fixture::at(std::string_view path) const {
  return dir_ / "root" / std::filesystem::path(path).relative_path();
}

void Fixture::write(std::string_view path, std::string_view content, mode_t mode) const {
  testing::write_file(at(path), content, mode);
}

std::filesystem::path Fixture::written(std::string_view path) const {
  const std::filesystem::path rel = std::filesystem::path(path).relative_path();
  // The first component gets its own layer directory, e.g. "/var/kvo/a.json" maps to
  // upper/var/data/kvo/a.json.
  const auto top = *rel.begin();
  return dir_ / "upper" / top / "data" / rel.lexically_relative(top);
}

void Fixture::add_accounts(const std::vector<std::string>& lines) const {
  std::string passwd = testing::read_file("/etc/passwd");
  // Without this newline, the first added line would join the host's last entry.
  if (!passwd.empty() && passwd.back() != '\n') passwd += '\n';
  for (const auto& line : lines) passwd += line + "\n";
  write("/etc/passwd", passwd);
}

void Fixture::hide(std::string_view path) const {
  const std::filesystem::path fixture_path = at(path);
  std::filesystem::create_directories(fixture_path.parent_path());
  // Clears any existing fixture file or directory first, since mknod fails on an existing name.
  std::filesystem::remove_all(fixture_path);
  // A character device 0:0 in a lower layer is overlayfs's mark of a removed entry.
  if (::mknod(fixture_path.c_str(), S_IFCHR | 0000, makedev(0, 0)) != 0) {
    throw std::runtime_error("mknod " + fixture_path.string() + ": " + std::strerror(errno));
  }
}

std::vector<std::string> Fixture::wrap(const std::vector<std::string>& argv, const RunAs& as) const {
  // Clearing the upper layer means no run sees files an earlier run wrote.
  std::filesystem::remove_all(dir_ / "upper");
  std::filesystem::create_directories(dir_ / "upper");
  std::vector<std::string> full = {NS_RUN_SCRIPT, (dir_ / "root").string(), (dir_ / "upper").string()};
  if (as.user) {
    full.push_back("--as");
    full.push_back(std::to_string(as.user->first) + ":" + std::to_string(as.user->second));
  }
  if (as.container_root) full.push_back("--container-root");
  full.push_back("--");
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

testing::ProcessResult Fixture::run(const std::vector<std::string>& argv, const RunAs& as,
                                    const std::map<std::string, std::string>& env) const {
  return testing::run_process(wrap(argv, as), env);
}

testing::ProcessResult Fixture::run_shell(const std::string& script, const std::vector<std::string>& argv,
                                          const std::map<std::string, std::string>& env) const {
  // "ns-run" becomes $0, so "$@" in the script is exactly the wrapped command.
  std::vector<std::string> full = {"/bin/bash", "-c", script, "ns-run"};
  const auto wrapped = wrap(argv, {});
  full.insert(full.end(), wrapped.begin(), wrapped.end());
  return testing::run_process(full, env);
}

}  // namespace kvostats::e2e

/*
 * Follows processes a test did not start by polling files and /proc every ten milliseconds, and
 * swaps the SIGCHLD action for the life of a scope object. pid_written_to and ends_within each
 * loop against a steady-clock deadline, and runs reads the state letter from the process's stat
 * line.
 */
#include "kvostats-core/testing/process_watch.h"

#include <string>
#include <thread>

#include "kvostats-core/testing/test_support.h"

namespace kvostats::testing {
namespace {

constexpr std::chrono::milliseconds STEP{10};

// Running, sleeping, stopped...: anything but gone or a zombie.
bool runs(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The state letter follows the last ") ", because the command name in parentheses may itself
  // hold ") "; a missing stat file reads as empty, gives npos and counts as gone.
  const auto state = stat.rfind(") ");
  return state != std::string::npos && state + 2 < stat.size() && stat[state + 2] != 'Z';
}

}  // namespace

pid_t pid_written_to(const std::filesystem::path& path) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < give_up) {
    const std::string text = read_file(path);
    // Only a line ended by '\n' counts, so a half-written id is never taken; stol throws on text
    // that does not start with a number.
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
    std::this_thread::sleep_for(STEP);
  }
  return -1;
}

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (runs(pid)) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(STEP);
  }
  return true;
}

ChildrenReapedByKernel::ChildrenReapedByKernel() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ignore, &previous_);
}

ChildrenReapedByKernel::~ChildrenReapedByKernel() { ::sigaction(SIGCHLD, &previous_, nullptr); }

}  // namespace kvostats::testing

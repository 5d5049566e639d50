// Runs a command and appends its wall time and peak resident memory to
// REPORT: "wall=<seconds>s peak=<MiB>MiB". The command's own output goes where
// it would. Exit status is the command's.
//
//   run_measured REPORT COMMAND [ARG...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: run_measured REPORT COMMAND [ARG...]\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  if (std::FILE* report = std::fopen(argv[1], "a")) {
    std::fprintf(report, "wall=%.3fs peak=%.1fMiB", wall.count(), static_cast<double>(usage.ru_maxrss) / 1024.0);
    std::fclose(report);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

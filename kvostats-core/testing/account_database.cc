/*
 * Runs a test body in a forked child whose /etc/passwd is bind-mounted from a given file in a
 * private mount namespace. The child writes the body's text to a pipe that the parent drains
 * before waiting for the child's status.
 */
#include "kvostats-core/testing/account_database.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kvostats-core/base/unique_fd.h"

namespace kvostats::testing {

ProcessResult run_with_account_database(const std::string& passwd,
                                        const std::function<std::string()>& body) {
  int out[2];
  // If the pipe cannot be made, an empty default result is returned and no child is forked.
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  UniqueFd out_read(out[0]), out_write(out[1]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Making "/" recursively private before the bind mount keeps the mount from propagating
    // outside the child's namespace.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(2);
    }
    const std::string text = body();
    const auto size = static_cast<ssize_t>(text.size());
    ::_exit(::write(out_write.get(), text.data(), text.size()) == size ? 0 : 3);
  }
  // The parent closes its write end so that read returns end of file once the child exits;
  // otherwise the loop would block.
  out_write.reset();
  ProcessResult result;
  char buf[4096];
  for (ssize_t n; (n = ::read(out_read.get(), buf, sizeof buf)) > 0;) {
    result.out.append(buf, static_cast<std::size_t>(n));
  }
  ::waitpid(pid, &result.status, 0);
  return result;
}

}  // namespace kvostats::testing

/*
 * Checks wait_status_text against raw statuses built in the kernel's layout. The cases cover
 * exits, signals with and without a core dump or a table name, stops, the continued value and
 * statuses no branch recognises. It also checks the name table against this platform's <csignal>
 * numbers.
 */
#include "kvostats-plugins/wait_status.h"

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kvostats {
namespace {

// Raw statuses in the kernel's layout: exit code in bits 8-15, terminating
// signal in bits 0-6 with 0x80 for a core dump, 0x7f in the low byte for a stop.
int exited(int code) { return code << 8; }
// The core bit 0x80 sits above the 7-bit signal field, so killed(64, true) is 0xc0 and still reads
// as signal 64 with a core.
int killed(int signal, bool core = false) { return signal | (core ? 0x80 : 0); }
// stopped(19) is 0x1300 | 0x7f = 0x137f.
int stopped(int signal) { return (signal << 8) | 0x7f; }

TEST(WaitStatus, Texts) {
  struct Case {
    int status;
    std::string text;
  };
  // 0xff, 0x1ff and -1 all have 0x7f in the low seven bits and 0xff in the low byte, and none is
  // 0xffff, so each falls through to the unrecognised reading; -1 prints as 0xffffffff because the
  // hex is taken of its unsigned 32-bit form.
  const std::vector<Case> cases = {
      {exited(0), "exit status: 0"},
      {exited(1), "exit status: 1"},
      {exited(255), "exit status: 255"},
      {killed(9), "signal: 9 (SIGKILL)"},
      {killed(6, true), "signal: 6 (SIGABRT) (core dumped)"},
      {killed(11, true), "signal: 11 (SIGSEGV) (core dumped)"},
      {killed(29), "signal: 29"},
      {killed(34), "signal: 34"},
      {killed(64, true), "signal: 64 (core dumped)"},
      {stopped(19), "stopped (not terminated) by signal: 19 (SIGSTOP)"},
      {stopped(20), "stopped (not terminated) by signal: 20 (SIGTSTP)"},
      {stopped(40), "stopped (not terminated) by signal: 40"},
      {0xffff, "continued (WIFCONTINUED)"},
      {0xff, "unrecognised wait status: 255 0xff"},
      {0x1ff, "unrecognised wait status: 511 0x1ff"},
      {-1, "unrecognised wait status: -1 0xffffffff"},
  };
  for (const Case& c : cases) EXPECT_EQ(wait_status_text(c.status), c.text) << c.status;
}

TEST(WaitStatus, EveryNamedSignalHasItsLinuxNumber) {
  struct Case {
    int number;
    const char* name;
  };
  const std::vector<Case> cases = {
      {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"},   {SIGILL, "SIGILL"},
      {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"},     {SIGBUS, "SIGBUS"},     {SIGFPE, "SIGFPE"},
      {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"},     {SIGSEGV, "SIGSEGV"},   {SIGUSR2, "SIGUSR2"},
      {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"},     {SIGTERM, "SIGTERM"},   {SIGSTKFLT, "SIGSTKFLT"},
      {SIGCHLD, "SIGCHLD"}, {SIGCONT, "SIGCONT"},     {SIGSTOP, "SIGSTOP"},   {SIGTSTP, "SIGTSTP"},
      {SIGTTIN, "SIGTTIN"}, {SIGTTOU, "SIGTTOU"},     {SIGURG, "SIGURG"},     {SIGXCPU, "SIGXCPU"},
      {SIGXFSZ, "SIGXFSZ"}, {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},   {SIGWINCH, "SIGWINCH"},
      {SIGPWR, "SIGPWR"},   {SIGSYS, "SIGSYS"},
  };
  // 32 table slots minus the empty ones at 0 and 29 leave 30 names, so the count guards against
  // one dropping out of this list.
  ASSERT_EQ(cases.size(), 30u);
  for (const Case& c : cases) {
    EXPECT_EQ(wait_status_text(killed(c.number)), "signal: " + std::to_string(c.number) + " (" + c.name + ")");
  }
}

}  // namespace
}  // namespace kvostats

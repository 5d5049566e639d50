#include "kvostats-plugins/wait_status.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvostats {
namespace {

// Linux signal numbers; 29 (SIGIO) deliberately has no name here.
constexpr std::array<std::string_view, 32> SIGNAL_NAMES = {
    "",        "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",  "SIGTRAP", "SIGABRT", "SIGBUS",
    "SIGFPE",  "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2", "SIGPIPE", "SIGALRM", "SIGTERM",
    "SIGSTKFLT", "SIGCHLD", "SIGCONT", "SIGSTOP", "SIGTSTP", "SIGTTIN", "SIGTTOU", "SIGURG",
    "SIGXCPU", "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "",       "SIGPWR",  "SIGSYS",
};

std::string signal_text(int signal) {
  std::string out = std::to_string(signal);
  if (signal >= 0 && signal < static_cast<int>(SIGNAL_NAMES.size()) && !SIGNAL_NAMES[signal].empty()) {
    out += " (";
    out += SIGNAL_NAMES[signal];
    out += ')';
  }
  return out;
}

}  // namespace

std::string wait_status_text(int status) {
  // The layout of the Linux wait status, decoded by hand so that every value
  // (also one no kernel would report) gets exactly one reading.
  const int low7 = status & 0x7f;
  const int low8 = status & 0xff;
  if (low7 == 0) return "exit status: " + std::to_string((status >> 8) & 0xff);
  if (low7 != 0x7f) {
    std::string out = "signal: " + signal_text(low7);
    if ((status & 0x80) != 0) out += " (core dumped)";
    return out;
  }
  if (low8 == 0x7f) return "stopped (not terminated) by signal: " + signal_text((status >> 8) & 0xff);
  if (status == 0xffff) return "continued (WIFCONTINUED)";
  char hex[16];
  const auto end = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(status), 16).ptr;
  return "unrecognised wait status: " + std::to_string(status) + " 0x" + std::string(hex, end);
}

}  // namespace kvostats

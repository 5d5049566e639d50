/*
 * Drives a private tmux server through its command line: every call runs /usr/bin/tmux against the
 * socket in the session's own temporary directory and targets the session named "live". The
 * constructor writes a configuration and starts the detached session. Queries read the pane
 * through capture-pane or display-message, and the waits poll them every twenty milliseconds until
 * a deadline.
 */
#include "kvostats-core/testing/tmux_session.h"

#include <stdexcept>
#include <thread>

namespace kvostats::testing {
namespace {

constexpr const char* TMUX = "/usr/bin/tmux";
constexpr const char* TARGET = "live";
constexpr auto POLL_EVERY = std::chrono::milliseconds(20);

std::string without_final_line_feeds(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Asks `ready` until it gives a value or `timeout` has passed.
template <typename Ready>
auto poll_until(std::chrono::milliseconds timeout, Ready ready) -> decltype(ready()) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto value = ready();
    // The value is checked before the deadline, so even a zero timeout asks once; on timeout the
    // last value, empty or false, is returned.
    if (value || std::chrono::steady_clock::now() >= deadline) return value;
    std::this_thread::sleep_for(POLL_EVERY);
  }
}

}  // namespace

TmuxSession::TmuxSession(const std::vector<std::string>& argv, unsigned columns, unsigned rows,
                         const std::map<std::string, std::string>& env)
    : socket_((dir_ / "socket").string()) {
  // The pane stays when the program ends, and no status line takes a row.
  write_file(dir_ / "tmux.conf", "set -g remain-on-exit on\nset -g status off\n");
  std::vector<std::string> args{"-f", (dir_ / "tmux.conf").string(), "new-session", "-d", "-s", TARGET,
                                "-x", std::to_string(columns), "-y", std::to_string(rows)};
  // The -e options must come before the command; argv is appended last so all its words go to the
  // program.
  for (const auto& [name, value] : env) args.insert(args.end(), {"-e", name + "=" + value});
  args.insert(args.end(), argv.begin(), argv.end());
  const ProcessResult started = tmux(args);
  if (started.exit_code() != 0) throw std::runtime_error("tmux new-session failed: " + started.err);
}

// The result is ignored: no failure can be reported from a destructor.
TmuxSession::~TmuxSession() { (void)tmux({"kill-server"}); }

ProcessResult TmuxSession::tmux(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{TMUX, "-S", socket_};
  argv.insert(argv.end(), args.begin(), args.end());
  // TMUX set by an outer session would only make tmux warn.
  return run_process(argv, {{"TMUX", ""}});
}

// -l sends the text literally, so words such as "Enter" are typed rather than taken as key names.
void TmuxSession::type(std::string_view text) const { (void)tmux({"send-keys", "-t", TARGET, "-l", std::string(text)}); }

void TmuxSession::press(const std::vector<std::string>& keys) const {
  std::vector<std::string> args{"send-keys", "-t", TARGET};
  args.insert(args.end(), keys.begin(), keys.end());
  (void)tmux(args);
}

void TmuxSession::resize(unsigned columns, unsigned rows) const {
  (void)tmux({"resize-window", "-t", TARGET, "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

std::string TmuxSession::screen(bool escapes) const {
  std::vector<std::string> args{"capture-pane", "-p", "-t", TARGET};
  if (escapes) args.push_back("-e");
  return tmux(args).out;
}

bool TmuxSession::wait_for(std::string_view text, std::chrono::milliseconds timeout) const {
  // Each poll captures the whole screen anew.
  return poll_until(timeout, [&] { return screen().find(text) != std::string::npos; });
}

std::string TmuxSession::pane(std::string_view format) const {
  return without_final_line_feeds(tmux({"display-message", "-p", "-t", TARGET, std::string(format)}).out);
}

std::optional<int> TmuxSession::exit_status() const {
  // Until pane_dead reads "1" the program still runs and nothing is returned.
  if (pane("#{pane_dead}") != "1") return std::nullopt;
  const std::string status = pane("#{pane_dead_status}");
  if (!status.empty()) return std::stoi(status);
  // Ended by a signal: the shells' 128 + its number.
  const std::string signal = pane("#{pane_dead_signal}");
  // Example: a program killed by SIGTERM (15) gives 143; -1 when tmux reports neither a status nor
  // a signal.
  return signal.empty() ? -1 : 128 + std::stoi(signal);
}

std::optional<int> TmuxSession::wait_for_exit(std::chrono::milliseconds timeout) const {
  // An exit status of 0 also ends the wait, since an optional holding 0 counts as set.
  return poll_until(timeout, [&] { return exit_status(); });
}

}  // namespace kvostats::testing

// A program run at a real terminal for a test: a tmux server of its own (its
// socket in a temporary directory, no user configuration, no status line)
// with one window of a fixed size, into which the test types keys, which it
// resizes, and whose screen it reads as text. The pane stays after the
// program ends, so the test can read what it left on the terminal.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvostats-core/testing/test_support.h"

namespace kvostats::testing {

class TmuxSession {
 public:
  /// Starts `argv` (argv[0] an absolute path, run without a shell) with `env`
  /// added to its environment, in a window of `columns` x `rows`.
  TmuxSession(const std::vector<std::string>& argv, unsigned columns = 80, unsigned rows = 24,
              const std::map<std::string, std::string>& env = {});
  /// Kills the server and whatever still runs in it.
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  /// Types `text` as it is, each character a key.
  void type(std::string_view text) const;
  /// Presses keys by tmux's names: "Enter", "C-c", "C-z", "Up".
  void press(const std::vector<std::string>& keys) const;
  /// Resizes the window, as a user resizing the terminal; the program gets SIGWINCH.
  void resize(unsigned columns, unsigned rows) const;

  /// The screen as text, one line per row, trailing blanks dropped; with
  /// `escapes`, with the SGR sequences of its colours and attributes.
  std::string screen(bool escapes = false) const;
  /// Waits until the screen holds `text`; false when it did not within `timeout`.
  bool wait_for(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  /// A tmux format of the pane, such as "#{alternate_on}" or "#{cursor_flag}".
  std::string pane(std::string_view format) const;
  /// The program's exit status once it has ended (tmux's pane_dead_status).
  std::optional<int> exit_status() const;
  /// Waits for the program to end; its exit status, or nothing after `timeout`.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  ProcessResult tmux(const std::vector<std::string>& args) const;

  TempDir dir_;
  std::string socket_;
};

}  // namespace kvostats::testing

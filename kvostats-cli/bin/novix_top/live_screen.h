// novix-top's live mode: one screen of a terminal redrawn in place, as top
// does, whenever the daemon replaces its saved document, at least every few
// seconds so the age line moves, on a resize, and when a key asks for another
// order. The screen is the terminal's alternate screen in raw mode (no echo,
// one key at a time); every way out gives the terminal back as it was: q, a
// signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT), a failure, a terminal that went
// away, and an exception from the renderer. Ctrl-Z gives it back too while
// the program is stopped, and the screen comes back on SIGCONT.
//
// Plain termios and ECMA-48/xterm sequences: frames arrive as finished text
// with their own colours, so a curses library would only have to parse them
// again, and its own signal handling and input loop would stand in the way
// of the one poll() that here waits on keys, signals and the watched file.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kvostats-core/base/error.h"
#include "kvostats-core/system_paths.h"

namespace kvostats {

/// What one frame is drawn for.
struct LiveFrame {
  std::size_t columns = 80;
  std::size_t rows = 24;
  std::string_view order_word;  ///< the --order-by word the frame sorts by
};

/// One frame as text: lines ending in "\n", each at most `columns` wide, with
/// SGR colours reset by the end of the line. Lines past `rows` are not shown.
/// Called once per redraw, in the thread that runs the screen.
using RenderFrame = std::function<std::string(const LiveFrame&)>;

/// A key that orders the table by another figure, as top's letters do.
struct LiveKey {
  char key;
  std::string_view order_word;
};

struct LiveOptions {
  /// The terminal: keys are read from `input`, frames written to `output`.
  int input = STDIN_FILENO;
  int output = STDOUT_FILENO;
  /// Redrawn when this file is created, written or renamed into place.
  std::string watched_file = std::string(SAVED_TOP_FILE);
  /// Letters and the order each gives; 'q' always quits and is not looked up.
  std::vector<LiveKey> keys;
  std::string_view order_word;  ///< the order of the first frame
  /// Redrawn at least this often when nothing else happened.
  std::chrono::milliseconds refresh_every{2000};
};

/// How the screen ended, the terminal given back.
struct LiveEnd {
  enum class Cause { Quit, Signal, TerminalGone };
  Cause cause = Cause::Quit;
  /// For Cause::Signal: the signal, which the caller should let end the
  /// process as it would have (re-raise it, or exit with 128 + its number).
  int signal = 0;
};

/// Why the screen could not run. `no_terminal` is the caller's usage error.
struct LiveError {
  bool no_terminal = false;
  Error error;
};

/// Texts of the errors.
inline constexpr std::string_view LIVE_NO_TERMINAL = "live mode needs a terminal on standard input and output";
inline constexpr std::string_view LIVE_TERMINAL_FAILED = "cannot use the terminal";  ///< + the OS error

/// Runs the screen until q, a terminating signal or the end of the terminal.
/// Signals are caught with handlers (the previous ones are put back at the
/// end) rather than blocked, so children the renderer starts inherit no
/// blocked signal. One screen at a time per process.
std::expected<LiveEnd, LiveError> run_live_screen(const LiveOptions& options, const RenderFrame& render);

}  // namespace kvostats

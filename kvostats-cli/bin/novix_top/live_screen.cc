#include "kvostats-cli/bin/novix_top/live_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "kvostats-core/base/fd_io.h"
#include "kvostats-core/base/unique_fd.h"

namespace kvostats {
namespace {

using Clock = std::chrono::steady_clock;

// Alternate screen, hidden cursor, no wrapping (a line too long is cut by
// the terminal rather than pushing the rest down); and back.
constexpr std::string_view ENTER_SCREEN = "\x1b[?1049h\x1b[?25l\x1b[?7l";
constexpr std::string_view LEAVE_SCREEN = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
constexpr std::string_view HOME = "\x1b[H";
constexpr std::string_view END_OF_LINE = "\x1b[0m\x1b[K";
constexpr std::string_view CLEAR_BELOW = "\x1b[J";
constexpr char QUIT_KEY = 'q';
constexpr char REDRAW_KEY = '\x0c';  // Ctrl-L, as in other full-screen programs

// The pipe the signal handlers write to; one screen at a time.
std::atomic<int> signal_pipe_input{-1};

extern "C" void note_signal(int signal_number) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal_number);
  // A full pipe already holds enough to wake the screen.
  if (::write(signal_pipe_input.load(std::memory_order_relaxed), &byte, 1) < 0) errno = saved;
  errno = saved;
}

LiveError terminal_error(int code) {
  return {false, Error(std::string(LIVE_TERMINAL_FAILED)).caused_by(os_error(code))};
}

// Signals as bytes on a pipe that poll() waits on, while the screen runs.
class SignalPipe {
 public:
  static constexpr std::array CAUGHT = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT};

  static std::expected<SignalPipe, LiveError> open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(terminal_error(errno));
    SignalPipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
    signal_pipe_input.store(fds[1]);
    struct sigaction action {};
    action.sa_handler = note_signal;
    ::sigfillset(&action.sa_mask);
    for (std::size_t i = 0; i < CAUGHT.size(); ++i) {
      ::sigaction(CAUGHT[i], nullptr, &pipe.previous_[i]);
      // A signal the program was started with ignored (nohup, a background
      // job) stays ignored.
      if (pipe.previous_[i].sa_handler == SIG_IGN && CAUGHT[i] != SIGWINCH && CAUGHT[i] != SIGCONT) continue;
      ::sigaction(CAUGHT[i], &action, nullptr);
    }
    pipe.installed_ = true;
    return pipe;
  }

  SignalPipe(SignalPipe&& other) noexcept
      : output_(std::move(other.output_)), input_(std::move(other.input_)), previous_(other.previous_),
        installed_(std::exchange(other.installed_, false)) {}
  SignalPipe& operator=(SignalPipe&&) = delete;
  ~SignalPipe() {
    if (!installed_) return;
    for (std::size_t i = 0; i < CAUGHT.size(); ++i) ::sigaction(CAUGHT[i], &previous_[i], nullptr);
    signal_pipe_input.store(-1);
  }

  int fd() const { return output_.get(); }

  /// The signals that came since the last call, in their order.
  std::string take() {
    std::string signals;
    char buf[64];
    for (ssize_t n; (n = ::read(output_.get(), buf, sizeof buf)) > 0;) signals.append(buf, static_cast<std::size_t>(n));
    return signals;
  }

 private:
  SignalPipe(UniqueFd output, UniqueFd input) : output_(std::move(output)), input_(std::move(input)) {}
  UniqueFd output_;
  UniqueFd input_;
  std::array<struct sigaction, CAUGHT.size()> previous_{};
  bool installed_ = false;
};

// The terminal in raw mode on the alternate screen; given back as it was
// found when this goes away, and for the time the program is stopped.
class ScreenMode {
 public:
  static std::expected<ScreenMode, LiveError> enter(int input, int output) {
    ScreenMode mode(input, output);
    if (::tcgetattr(input, &mode.saved_) != 0) return std::unexpected(terminal_error(errno));
    if (auto entered = mode.resume(); !entered) return std::unexpected(terminal_error(entered.error().code));
    return mode;
  }

  ScreenMode(ScreenMode&& other) noexcept
      : input_(other.input_), output_(other.output_), saved_(other.saved_),
        active_(std::exchange(other.active_, false)) {}
  ScreenMode& operator=(ScreenMode&&) = delete;
  ~ScreenMode() { suspend(); }

  /// Gives the terminal back; failures ignored, since the terminal may be gone.
  void suspend() {
    if (!active_) return;
    active_ = false;
    (void)write_all(output_, LEAVE_SCREEN);
    (void)::tcsetattr(input_, TCSADRAIN, &saved_);
  }

  OsResult<void> resume() {
    termios raw = saved_;
    // Keys one at a time without echo; Ctrl-C, Ctrl-\ and Ctrl-Z still send
    // their signals, which end or stop the screen the orderly way.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(input_, TCSANOW, &raw) != 0) return last_os_error();
    active_ = true;
    return write_all(output_, ENTER_SCREEN);
  }

 private:
  ScreenMode(int input, int output) : input_(input), output_(output) {}
  int input_;
  int output_;
  termios saved_{};
  bool active_ = false;
};

// Tells when the watched file is replaced: the daemon writes a new document
// beside it and renames it into place, so the directory is watched.
class FileWatch {
 public:
  /// No watch (and no error) when the directory cannot be watched yet: the
  /// periodic redraw still shows what there is.
  explicit FileWatch(const std::string& path) {
    const std::filesystem::path file(path);
    name_ = file.filename().string();
    const std::string directory = file.has_parent_path() ? file.parent_path().string() : std::string(".");
    UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd || ::inotify_add_watch(fd.get(), directory.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE) < 0) return;
    fd_ = std::move(fd);
  }

  int fd() const { return fd_.get(); }

  /// Whether any event since the last call concerns the file.
  bool changed() {
    alignas(inotify_event) char buf[4096];
    bool changed = false;
    for (ssize_t n; (n = ::read(fd_.get(), buf, sizeof buf)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        inotify_event event;
        std::memcpy(&event, buf + at, sizeof event);
        const char* name = buf + at + sizeof event;
        if ((event.mask & IN_Q_OVERFLOW) != 0 || (event.len > 0 && name_ == name)) changed = true;
        at += static_cast<ssize_t>(sizeof event + event.len);
      }
    }
    return changed;
  }

 private:
  std::string name_;
  UniqueFd fd_;
};

// Bytes of the key at the start of `keys`: a function or arrow key comes as
// an escape sequence (ESC [ ... final, or ESC O and one), whose letters are
// no command.
std::size_t escape_sequence_size(std::string_view keys) {
  if (keys.size() < 2 || keys[0] != '\x1b') return 1;
  if (keys[1] == 'O') return std::min<std::size_t>(3, keys.size());
  if (keys[1] != '[') return 1;
  std::size_t end = 2;
  while (end < keys.size() && (keys[end] < 0x40 || keys[end] > 0x7e)) ++end;
  return std::min(end + 1, keys.size());
}

LiveFrame frame_size(int output, std::string_view order_word) {
  LiveFrame frame{80, 24, order_word};
  winsize size{};
  if (::ioctl(output, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    frame.columns = size.ws_col;
    frame.rows = size.ws_row;
  }
  return frame;
}

// The frame's text as one write: from the top left, each line cleared to its
// end, at most `rows` lines and no line feed after the last (which would
// scroll), and whatever the last frame left below cleared.
std::string screen_text(std::string_view frame, std::size_t rows) {
  std::string out(HOME);
  out.reserve(frame.size() + rows * (END_OF_LINE.size() + 2) + 16);
  for (std::size_t row = 0; row < rows && !frame.empty(); ++row) {
    const std::size_t end = frame.find('\n');
    if (row > 0) out += "\r\n";
    out.append(frame.substr(0, end)).append(END_OF_LINE);
    frame.remove_prefix(end == std::string_view::npos ? frame.size() : end + 1);
  }
  out += CLEAR_BELOW;
  return out;
}

class Screen {
 public:
  Screen(const LiveOptions& options, const RenderFrame& render, ScreenMode& mode)
      : options_(options), render_(render), mode_(mode), order_word_(options.order_word) {}

  std::expected<LiveEnd, LiveError> run(SignalPipe& signals, FileWatch& watch) {
    bool redraw = true;
    for (;;) {
      if (redraw) {
        if (auto drawn = draw(); !drawn) return finish(drawn.error().code);
        redraw = false;
      }
      std::array<pollfd, 3> fds{{{options_.input, POLLIN, 0}, {signals.fd(), POLLIN, 0}, {watch.fd(), POLLIN, 0}}};
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_refresh_ - Clock::now()).count();
      const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait, 0, 60000)));
      if (ready < 0 && errno != EINTR) return std::unexpected(terminal_error(errno));
      if (Clock::now() >= next_refresh_) redraw = true;
      if (fds[1].revents != 0) {
        for (const char s : signals.take()) {
          const int signal_number = static_cast<unsigned char>(s);
          if (signal_number == SIGWINCH || signal_number == SIGCONT) {
            redraw = true;
          } else if (signal_number == SIGTSTP) {
            stop();
            redraw = true;
          } else {
            return LiveEnd{LiveEnd::Cause::Signal, signal_number};
          }
        }
      }
      if (fds[2].revents != 0 && watch.changed()) redraw = true;
      if (fds[0].revents != 0) {
        const auto keys = read_keys();
        if (!keys) return finish(keys.error().code);
        if (*keys == KeyOutcome::Quit) return LiveEnd{LiveEnd::Cause::Quit, 0};
        if (*keys == KeyOutcome::Redraw) redraw = true;
      }
    }
  }

 private:
  enum class KeyOutcome { None, Redraw, Quit };

  // A terminal that went away ends the screen; any other failure is an error.
  std::expected<LiveEnd, LiveError> finish(int code) {
    if (code == EIO || code == ENXIO || code == 0) return LiveEnd{LiveEnd::Cause::TerminalGone, 0};
    return std::unexpected(terminal_error(code));
  }

  OsResult<void> draw() {
    const LiveFrame frame = frame_size(options_.output, order_word_);
    const std::string text = screen_text(render_(frame), frame.rows);
    next_refresh_ = Clock::now() + options_.refresh_every;
    return write_all(options_.output, text);
  }

  // The terminal as it was while the program is stopped (Ctrl-Z), the screen
  // again once it continues.
  void stop() {
    mode_.suspend();
    ::kill(::getpid(), SIGSTOP);
    (void)mode_.resume();
  }

  // Keys typed since the last read; code 0 when the terminal has closed.
  OsResult<KeyOutcome> read_keys() {
    char buf[64];
    const ssize_t n = ::read(options_.input, buf, sizeof buf);
    if (n == 0) return std::unexpected(OsError{0});
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return KeyOutcome::None;
      return last_os_error();
    }
    KeyOutcome outcome = KeyOutcome::None;
    std::string_view keys(buf, static_cast<std::size_t>(n));
    while (!keys.empty()) {
      const std::size_t sequence = escape_sequence_size(keys);
      const char key = keys.front();
      keys.remove_prefix(sequence);
      if (sequence > 1) continue;
      if (key == QUIT_KEY) return KeyOutcome::Quit;
      if (key == REDRAW_KEY) outcome = KeyOutcome::Redraw;
      for (const LiveKey& k : options_.keys) {
        if (k.key != key) continue;
        order_word_ = k.order_word;
        outcome = KeyOutcome::Redraw;
      }
    }
    return outcome;
  }

  const LiveOptions& options_;
  const RenderFrame& render_;
  ScreenMode& mode_;
  std::string_view order_word_;
  Clock::time_point next_refresh_ = Clock::now();
};

}  // namespace

std::expected<LiveEnd, LiveError> run_live_screen(const LiveOptions& options, const RenderFrame& render) {
  if (::isatty(options.input) != 1 || ::isatty(options.output) != 1) {
    return std::unexpected(LiveError{true, Error(std::string(LIVE_NO_TERMINAL))});
  }
  auto signals = SignalPipe::open();
  if (!signals) return std::unexpected(signals.error());
  FileWatch watch(options.watched_file);
  auto mode = ScreenMode::enter(options.input, options.output);
  if (!mode) return std::unexpected(mode.error());
  return Screen(options, render, *mode).run(*signals, watch);
}

}  // namespace kvostats

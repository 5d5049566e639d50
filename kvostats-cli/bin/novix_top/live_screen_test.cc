#include "kvostats-cli/bin/novix_top/live_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "kvostats-core/base/unique_fd.h"
#include "kvostats-core/testing/test_support.h"
#include "kvostats-core/testing/tmux_session.h"

namespace kvostats {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view ENTER_SCREEN = "\x1b[?1049h";
constexpr std::string_view LEAVE_SCREEN = "\x1b[?1049l";
constexpr const char* CHILD_VARIABLE = "KVO_LIVE_SCREEN_TEST_DIR";

// Exit codes of the fake top below.
constexpr int ENDED_BY_QUIT = 0;
constexpr int ENDED_BY_SIGNAL = 64;  // + the signal
constexpr int TERMINAL_GONE = 3;
constexpr int FAILED = 4;
constexpr int RENDERER_THREW = 5;

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

struct FakeTop {
  std::string directory;  ///< holds the watched novix_top.json
  milliseconds refresh_every = hours(1);
  int throw_at_frame = 0;  ///< the renderer throws when drawing this frame
};

// A stand-in for novix-top's live mode at the terminal on standard input and
// output: each frame names its number, the size and the order, and has more
// lines than the screen. When the screen ends it says how, and whether the
// terminal's modes and the SIGINT action are as they were, on the normal
// screen; the exit code tells how it ended.
int run_fake_top(const FakeTop& top) {
  termios before{};
  (void)::tcgetattr(STDIN_FILENO, &before);
  int frames = 0;
  const RenderFrame render = [&](const LiveFrame& frame) {
    if (++frames == top.throw_at_frame) throw std::runtime_error("renderer failed");
    std::string text = "frame " + std::to_string(frames) + " " + std::to_string(frame.columns) + "x" +
                       std::to_string(frame.rows) + " order=" + std::string(frame.order_word) + "\n";
    for (std::size_t row = 2; row <= frame.rows + 3; ++row) text += "row " + std::to_string(row) + "\n";
    return text;
  };
  LiveOptions options;
  options.watched_file = top.directory + "/novix_top.json";
  options.keys = {{'c', "cpu"}, {'m', "pmem"}, {'e', "ep"}};
  options.order_word = "cpu";
  options.refresh_every = top.refresh_every;
  std::string how;
  int code = 0;
  try {
    const auto end = run_live_screen(options, render);
    if (!end) {
      how = (end.error().no_terminal ? "no terminal: " : "error: ") + end.error().error.message;
      code = FAILED;
    } else if (end->cause == LiveEnd::Cause::Quit) {
      how = "quit", code = ENDED_BY_QUIT;
    } else if (end->cause == LiveEnd::Cause::Signal) {
      how = "signal " + std::to_string(end->signal), code = ENDED_BY_SIGNAL + end->signal;
    } else {
      how = "terminal gone", code = TERMINAL_GONE;
    }
  } catch (const std::exception& e) {
    how = std::string("exception: ") + e.what(), code = RENDERER_THREW;
  }
  termios after{};
  (void)::tcgetattr(STDIN_FILENO, &after);
  struct sigaction interrupt {};
  ::sigaction(SIGINT, nullptr, &interrupt);
  const std::string report = "ended: " + how + (same_modes(before, after) ? ", modes restored" : ", modes CHANGED") +
                             (interrupt.sa_handler == SIG_DFL ? ", handlers restored" : ", handlers CHANGED") + "\n";
  (void)!::write(STDOUT_FILENO, report.data(), report.size());
  return code;
}

// The tmux test runs this binary as its program: then it is the fake top.
[[maybe_unused]] const int FAKE_TOP_IN_TMUX = [] {
  if (const char* directory = std::getenv(CHILD_VARIABLE)) {
    const int code = run_fake_top({directory});
    // Stays until the test has read the screen and kills the server.
    ::pause();
    std::_Exit(code);
  }
  return 0;
}();

// A child process at a pseudo-terminal of its own (its controlling terminal,
// so keys like Ctrl-C and resizes send it signals), driven from the master.
class PtyChild {
 public:
  PtyChild(const std::function<int()>& body, unsigned columns = 80, unsigned rows = 24) {
    int master = -1, slave = -1;
    winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
    master_.reset(master);
    slave_.reset(slave);
    (void)::tcgetattr(slave, &modes_at_start_);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
      ::dup2(slave, STDIN_FILENO);
      ::dup2(slave, STDOUT_FILENO);
      ::close(master);
      std::_Exit(body());
    }
  }
  ~PtyChild() {
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  void type(std::string_view keys) const { ASSERT_EQ(::write(master_.get(), keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
  void resize(unsigned columns, unsigned rows) const {
    winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
    ::ioctl(master_.get(), TIOCSWINSZ, &size);
  }
  void hang_up() { master_.reset(); }
  pid_t pid() const { return pid_; }

  /// Whether the output shows `text` after what earlier waits matched; what
  /// comes before it is then passed over.
  bool wait_for(std::string_view text, milliseconds timeout = seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto at = output_.find(text, seen_); at != std::string::npos) {
        passed_ = output_.substr(seen_, at + text.size() - seen_);
        seen_ = at + text.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{master_.get(), POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(master_.get(), buf, sizeof buf);
      if (n <= 0) return false;
      output_.append(buf, static_cast<std::size_t>(n));
    }
  }
  /// The output not yet passed over by wait_for.
  std::string_view unseen() const { return std::string_view(output_).substr(seen_); }
  /// The output the last successful wait_for passed over, its text included.
  const std::string& passed() const { return passed_; }

  /// Whether the terminal's modes are those it had before the child started.
  bool modes_restored() const {
    termios now{};
    (void)::tcgetattr(slave_.get(), &now);
    return same_modes(now, modes_at_start_);
  }

  std::optional<int> wait_exit(milliseconds timeout = seconds(10)) {
    return wait_state(timeout, 0, [](int status) -> std::optional<int> {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    });
  }
  bool wait_stopped(milliseconds timeout = seconds(10)) {
    return wait_state(timeout, WUNTRACED, [](int status) { return std::optional<int>(WIFSTOPPED(status) ? 1 : 0); }) == 1;
  }

 private:
  std::optional<int> wait_state(milliseconds timeout, int flags,
                                const std::function<std::optional<int>(int)>& read) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      const pid_t got = ::waitpid(pid_, &status, WNOHANG | flags);
      if (got == pid_) {
        const auto value = read(status);
        if (!WIFSTOPPED(status)) exit_code_ = value;
        return value;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(milliseconds(10));
    }
  }

  UniqueFd master_;
  UniqueFd slave_;
  termios modes_at_start_{};
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  std::string output_;
  std::string passed_;
  std::size_t seen_ = 0;
};

void replace_file(const std::filesystem::path& path, std::string_view content) {
  const auto temporary = path.parent_path() / ".novix_top.json.new";
  testing::write_file(temporary, content);
  std::filesystem::rename(temporary, path);
}

TEST(LiveScreen, RedrawsOnKeysReplacedFileAndResizeThenGivesTheTerminalBack) {
  testing::TempDir dir;
  PtyChild child([&] { return run_fake_top({dir.str()}); });
  ASSERT_TRUE(child.wait_for(ENTER_SCREEN));
  ASSERT_TRUE(child.wait_for("frame 1 80x24 order=cpu"));
  EXPECT_FALSE(child.modes_restored());  // raw mode while the screen runs

  child.type("m");
  ASSERT_TRUE(child.wait_for("frame 2 80x24 order=pmem"));

  // Another file of the directory changes nothing; the saved document
  // renamed into place is drawn, once.
  testing::write_file(dir / "unrelated.json", "{}");
  std::this_thread::sleep_for(milliseconds(200));
  replace_file(dir / "novix_top.json", "{}");
  ASSERT_TRUE(child.wait_for("frame 3 80x24 order=pmem"));

  child.resize(100, 30);
  ASSERT_TRUE(child.wait_for("frame 4 100x30 order=pmem"));
  // No more lines than the screen has, no line feed after the last row, and
  // what an earlier frame left below cleared.
  ASSERT_TRUE(child.wait_for("row 30\x1b[0m\x1b[K\x1b[J"));
  EXPECT_EQ(child.passed().find("row 31"), std::string::npos);

  // 'e' is a command; the letters of a function or keypad key's sequence are not.
  child.type("e\x1b[1;5c\x1bOc");
  ASSERT_TRUE(child.wait_for("frame 5 100x30 order=ep"));

  child.type("q");
  ASSERT_TRUE(child.wait_for(LEAVE_SCREEN));
  ASSERT_TRUE(child.wait_for("ended: quit, modes restored, handlers restored"));
  EXPECT_EQ(child.wait_exit(), ENDED_BY_QUIT);
  EXPECT_TRUE(child.modes_restored());
}

TEST(LiveScreen, EveryWayOutGivesTheTerminalBack) {
  struct Case {
    const char* name;
    std::function<void(PtyChild&)> act;
    std::string ended;
    int code;
  };
  const std::vector<Case> cases = {
      {"q", [](PtyChild& c) { c.type("q"); }, "quit", ENDED_BY_QUIT},
      {"Ctrl-C", [](PtyChild& c) { c.type("\x03"); }, "signal 2", ENDED_BY_SIGNAL + SIGINT},
      {"Ctrl-\\", [](PtyChild& c) { c.type("\x1c"); }, "signal 3", ENDED_BY_SIGNAL + SIGQUIT},
      {"SIGTERM", [](PtyChild& c) { ::kill(c.pid(), SIGTERM); }, "signal 15", ENDED_BY_SIGNAL + SIGTERM},
      {"SIGHUP", [](PtyChild& c) { ::kill(c.pid(), SIGHUP); }, "signal 1", ENDED_BY_SIGNAL + SIGHUP},
      {"renderer throws", [](PtyChild& c) { c.type("m"); }, "exception: renderer failed", RENDERER_THREW},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    PtyChild child([&] { return run_fake_top({dir.str(), hours(1), 2}); });
    ASSERT_TRUE(child.wait_for("frame 1 80x24")) << c.name;
    c.act(child);
    ASSERT_TRUE(child.wait_for(LEAVE_SCREEN)) << c.name;
    EXPECT_TRUE(child.wait_for("ended: " + c.ended + ", modes restored, handlers restored")) << c.name << child.unseen();
    EXPECT_EQ(child.wait_exit(), c.code) << c.name;
    EXPECT_TRUE(child.modes_restored()) << c.name;
  }
}

TEST(LiveScreen, EndsWhenTheTerminalHangsUp) {
  testing::TempDir dir;
  PtyChild child([&] { return run_fake_top({dir.str()}); });
  ASSERT_TRUE(child.wait_for("frame 1 80x24"));
  child.hang_up();
  const auto code = child.wait_exit();
  ASSERT_TRUE(code.has_value());
  EXPECT_TRUE(*code == ENDED_BY_SIGNAL + SIGHUP || *code == TERMINAL_GONE) << *code;
}

TEST(LiveScreen, CtrlZGivesTheTerminalBackWhileStopped) {
  testing::TempDir dir;
  PtyChild child([&] { return run_fake_top({dir.str()}); });
  ASSERT_TRUE(child.wait_for("frame 1 80x24"));
  child.type("\x1a");
  ASSERT_TRUE(child.wait_stopped());
  ASSERT_TRUE(child.wait_for(LEAVE_SCREEN));
  EXPECT_TRUE(child.modes_restored());
  ::kill(child.pid(), SIGCONT);
  ASSERT_TRUE(child.wait_for(ENTER_SCREEN));
  ASSERT_TRUE(child.wait_for("frame 2 80x24"));
  EXPECT_FALSE(child.modes_restored());
  child.type("q");
  ASSERT_TRUE(child.wait_for("ended: quit, modes restored"));
  EXPECT_EQ(child.wait_exit(), ENDED_BY_QUIT);
}

TEST(LiveScreen, RedrawsEveryFewSecondsWithoutAnEvent) {
  testing::TempDir dir;
  PtyChild child([&] { return run_fake_top({dir.str(), milliseconds(50)}); });
  ASSERT_TRUE(child.wait_for("frame 1 80x24"));
  ASSERT_TRUE(child.wait_for("frame 3 80x24"));
  child.type("q");
  EXPECT_EQ(child.wait_exit(), ENDED_BY_QUIT);
}

TEST(LiveScreen, RefusesWithoutATerminal) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  const UniqueFd in_read(in[0]), in_write(in[1]), out_read(out[0]), out_write(out[1]);
  bool rendered = false;
  LiveOptions options;
  options.input = in_read.get();
  options.output = out_write.get();
  const auto end = run_live_screen(options, [&](const LiveFrame&) {
    rendered = true;
    return std::string();
  });
  ASSERT_FALSE(end.has_value());
  EXPECT_TRUE(end.error().no_terminal);
  EXPECT_EQ(end.error().error.message, LIVE_NO_TERMINAL);
  EXPECT_FALSE(rendered);
  ASSERT_EQ(::fcntl(out_read.get(), F_SETFL, O_NONBLOCK), 0);
  char c;
  EXPECT_EQ(::read(out_read.get(), &c, 1), -1);  // nothing was written
}

// The same session at a real terminal emulator: what a person would see.
TEST(LiveScreen, InTmux) {
  testing::TempDir dir;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  testing::TmuxSession tmux({self}, 80, 24, {{CHILD_VARIABLE, dir.str()}});
  ASSERT_TRUE(tmux.wait_for("frame 1 80x24 order=cpu")) << tmux.screen();
  EXPECT_EQ(tmux.pane("#{alternate_on}"), "1");
  // The frame's first line on the top row, its extra lines cut, not scrolled.
  const std::string screen = tmux.screen();
  EXPECT_EQ(screen.substr(0, screen.find('\n')), "frame 1 80x24 order=cpu");
  EXPECT_NE(screen.find("row 24"), std::string::npos);
  EXPECT_EQ(screen.find("row 25"), std::string::npos);

  replace_file(dir / "novix_top.json", "{}");
  ASSERT_TRUE(tmux.wait_for("frame 2 80x24 order=cpu")) << tmux.screen();
  tmux.type("m");
  ASSERT_TRUE(tmux.wait_for("frame 3 80x24 order=pmem")) << tmux.screen();
  tmux.resize(120, 40);
  ASSERT_TRUE(tmux.wait_for("frame 4 120x40 order=pmem")) << tmux.screen();
  tmux.type("q");
  ASSERT_TRUE(tmux.wait_for("ended: quit, modes restored, handlers restored")) << tmux.screen();
  EXPECT_EQ(tmux.pane("#{alternate_on}"), "0");
  EXPECT_EQ(tmux.pane("#{cursor_flag}"), "1");
  EXPECT_EQ(tmux.screen().find("frame"), std::string::npos);  // the frames went with the alternate screen
}

}  // namespace
}  // namespace kvostats

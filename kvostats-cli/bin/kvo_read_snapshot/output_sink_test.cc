/*
 * Exercises open_output_sink and OutputSink against real files, /dev/full and pipes. The process's
 * standard output, and sometimes its standard error, is pointed at those descriptors to check
 * which bytes arrive and when, and which call reports a write error. Pipes are drained without
 * blocking, so "nothing yet" shows as an empty drain.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/output_sink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The message expected for every write to /dev/full.
const std::string NO_SPACE = "No space left on device (os error 28)";

// Points the process's standard output (and, `with_stderr`, its standard
// error too, as `2>&1` does) at `fd` for the life of the object.
class StdoutRedirect {
 public:
  explicit StdoutRedirect(int fd, bool with_stderr = false) : with_stderr_(with_stderr) {
    // Bytes stdio already holds go to the old standard output before it is replaced.
    std::fflush(stdout);
    // A copy of the old descriptor, put back by the destructor.
    saved_.reset(::dup(STDOUT_FILENO));
    ::dup2(fd, STDOUT_FILENO);
    if (with_stderr_) {
      saved_err_.reset(::dup(STDERR_FILENO));
      ::dup2(fd, STDERR_FILENO);
    }
  }
  ~StdoutRedirect() {
    std::fflush(stdout);
    ::dup2(saved_.get(), STDOUT_FILENO);
    if (with_stderr_) ::dup2(saved_err_.get(), STDERR_FILENO);
  }

 private:
  bool with_stderr_;
  UniqueFd saved_;
  UniqueFd saved_err_;
};

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
  Pipe() {
    int fds[2];
    // O_NONBLOCK lets drain() stop on EAGAIN once the pipe is empty instead of waiting for more.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2");
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }
  std::string drain() const {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(read_end.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
};

TEST(OpenOutputSinkTest, ReportsPathAndOsErrorWhenFileCannotBeOpened) {
  TempDir dir;
  struct Case {
    std::string path;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {(dir / "missing" / "out.txt").string(), "No such file or directory (os error 2)"},
      {dir.str(), "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    const auto sink = open_output_sink(c.path);
    ASSERT_FALSE(sink) << c.path;
    EXPECT_EQ(sink.error().message, "Failed to open output file: " + c.path);
    EXPECT_EQ(sink.error().causes, std::vector<std::string>{c.cause});
  }
}

TEST(OpenOutputSinkTest, CreatesWithUmaskAndTruncates) {
  TempDir dir;
  const auto created = dir / "new.txt";
  // With umask 022, mode 0666 becomes 0644.
  const mode_t old_mask = ::umask(022);
  {
    auto sink = open_output_sink(created.string());
    ASSERT_TRUE(sink);
    EXPECT_TRUE(sink->is_file());
    ASSERT_TRUE(sink->write("hello\n"));
    ASSERT_TRUE(sink->close());
  }
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(created.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(read_file(created), "hello\n");

  const auto existing = dir / "old.txt";
  write_file(existing, std::string(10000, 'o'));
  {
    auto sink = open_output_sink(existing.string());
    ASSERT_TRUE(sink);
    // Truncated on opening, before anything is written.
    EXPECT_EQ(read_file(existing), "");
    ASSERT_TRUE(sink->write("new\n"));
  }
  EXPECT_EQ(read_file(existing), "new\n");
}

TEST(OutputSinkTest, FileReceivesEverythingBeyondTheBuffer) {
  TempDir dir;
  std::string expected;
  // Both ways of ending a sink must deliver every byte: close(), and the destructor's release.
  for (const bool explicit_close : {true, false}) {
    const auto path = dir / (explicit_close ? "closed.txt" : "released.txt");
    expected.clear();
    {
      auto sink = open_output_sink(path.string());
      ASSERT_TRUE(sink);
      // 3000 lines fill BUFFER_SIZE several times over, so the buffer is pushed many times along
      // the way.
      for (int i = 0; i < 3000; ++i) {
        const std::string line = "line " + std::to_string(i) + "\n";
        expected += line;
        ASSERT_TRUE(sink->write(line));
      }
      // Larger than BUFFER_SIZE, so this block bypasses the buffer.
      const std::string block(20000, 'b');
      expected += block;
      ASSERT_TRUE(sink->write(block));
      expected += "tail";
      ASSERT_TRUE(sink->write("tail"));
      if (explicit_close) {
        ASSERT_TRUE(sink->close());
        EXPECT_FALSE(sink->write("late"));
      }
    }
    EXPECT_EQ(read_file(path), expected) << path;
  }
}

TEST(OutputSinkTest, FullDeviceErrorSurfacesOnFlushAndClose) {
  {
    auto sink = open_output_sink(std::string("/dev/full"));
    ASSERT_TRUE(sink);
    // A file sink is not pushed by line, so the error shows only when the buffer is pushed.
    ASSERT_TRUE(sink->write("small\n"));  // held in the buffer
    const auto flushed = sink->flush();
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().message, NO_SPACE);
  }
  {
    auto sink = open_output_sink(std::string("/dev/full"));
    ASSERT_TRUE(sink);
    ASSERT_TRUE(sink->write("small\n"));
    const auto closed = sink->close();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message, NO_SPACE);
  }
  {
    auto sink = open_output_sink(std::string("/dev/full"));
    ASSERT_TRUE(sink);
    // At least the capacity, so the block is written at once and write() itself fails.
    const auto written = sink->write(std::string(OutputSink::BUFFER_SIZE + 1, 'x'));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, NO_SPACE);
  }
}

// Shared with standard error, each finished line goes out at once, so it
// stands in its place among the diagnostics.
TEST(OutputSinkTest, StandardOutputBesideDiagnosticsWritesFinishedLines) {
  Pipe pipe;
  // Sharing standard error's pipe makes the sink push at each line feed.
  StdoutRedirect redirect(pipe.write_end.get(), true);
  auto sink = open_output_sink(std::nullopt);
  ASSERT_TRUE(sink);
  EXPECT_FALSE(sink->is_file());
  ASSERT_TRUE(sink->write("partial"));
  EXPECT_EQ(pipe.drain(), "");
  ASSERT_TRUE(sink->write(" line\nmore"));
  EXPECT_EQ(pipe.drain(), "partial line\n");
  ASSERT_TRUE(sink->flush());
  EXPECT_EQ(pipe.drain(), "more");
  ASSERT_TRUE(sink->write("end\n"));
  ASSERT_TRUE(sink->close());
  EXPECT_EQ(pipe.drain(), "end\n");
}

// A pipe of its own is widened and gets the output in large blocks: at
// flush, at close, or when a block is full; nothing before.
TEST(OutputSinkTest, StandardOutputOfItsOwnGoesOutInBlocks) {
  Pipe pipe;
  // Shrunk first, so that widening to WIDE_PIPE_SIZE can be seen.
  ASSERT_EQ(::fcntl(pipe.write_end.get(), F_SETPIPE_SZ, 65536), 65536);
  StdoutRedirect redirect(pipe.write_end.get());
  auto sink = OutputSink::standard_output();
  EXPECT_EQ(::fcntl(pipe.write_end.get(), F_GETPIPE_SZ), OutputSink::WIDE_PIPE_SIZE);
  ASSERT_TRUE(sink.write("a line\n"));
  ASSERT_TRUE(sink.write("another\n"));
  EXPECT_EQ(pipe.drain(), "");
  ASSERT_TRUE(sink.flush());
  EXPECT_EQ(pipe.drain(), "a line\nanother\n");
  const std::string line(1000, 'x');
  std::size_t written = 0;
  // Lines of 1001 bytes fit 261 times (261261 bytes) within BLOCK_SIZE of 262144; the 262nd
  // exceeds it.
  while (written + line.size() + 1 <= OutputSink::BLOCK_SIZE) {
    ASSERT_TRUE(sink.write(line + "\n"));
    written += line.size() + 1;
  }
  EXPECT_EQ(pipe.drain(), "");
  // This write pushes the 261261 bytes held and buffers itself, and the widened pipe takes the
  // whole block.
  ASSERT_TRUE(sink.write(line + "\n"));
  EXPECT_EQ(pipe.drain().size(), written);
  ASSERT_TRUE(sink.close());
  EXPECT_EQ(pipe.drain(), line + "\n");
}

TEST(OutputSinkTest, StandardOutputErrorsComeBack) {
  {
    // By line, the write that ends a line reports the error.
    UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full);
    StdoutRedirect redirect(full.get(), true);
    auto sink = OutputSink::standard_output();
    // In line mode the line feed triggers the push, so write() returns the error.
    const auto written = sink.write("document\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, NO_SPACE);
  }
  {
    // In blocks, the close does.
    UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full);
    StdoutRedirect redirect(full.get());
    auto sink = OutputSink::standard_output();
    // In block mode the line stays buffered, so the write succeeds.
    ASSERT_TRUE(sink.write("document\n"));
    const auto closed = sink.close();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message, NO_SPACE);
  }
  {
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    Pipe pipe;
    // With the read end closed, every write to the pipe fails.
    pipe.read_end.reset();
    {
      StdoutRedirect redirect(pipe.write_end.get());
      auto sink = OutputSink::standard_output();
      ASSERT_TRUE(sink.write("no line feed yet"));
      const auto closed = sink.close();
      ASSERT_FALSE(closed);
      EXPECT_EQ(closed.error().message, "Broken pipe (os error 32)");
    }
    ::sigaction(SIGPIPE, &old, nullptr);
  }
}

}  // namespace
}  // namespace kvostats

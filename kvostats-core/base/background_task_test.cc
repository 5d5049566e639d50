/*
 * Checks that get() hands over the work's answer or rethrows the exception it threw, and that a
 * task dropped without get() still waits for its work.
 */
#include "kvostats-core/base/background_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>

namespace kvostats {
namespace {

TEST(BackgroundTask, HandsOverTheAnswerOrTheException) {
  BackgroundTask<std::string> answer([] { return std::string(100, 'x'); });
  EXPECT_EQ(answer.get(), std::string(100, 'x'));

  BackgroundTask<int> failing([]() -> int { throw std::bad_alloc(); });
  EXPECT_THROW(failing.get(), std::bad_alloc);
}

TEST(BackgroundTask, WorkEndsBeforeTheTaskIsGone) {
  std::atomic<bool> done = false;
  {
    BackgroundTask<int> task([&] {
      // The work is still sleeping when the scope ends, so done is true only if the destructor
      // joined.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      done = true;
      return 0;
    });
  }
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace kvostats

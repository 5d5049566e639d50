// A condition variable on pthread_cond_t, for threads that wait on a mutex:
// std::condition_variable::wait of GCC 12 needs a libstdc++ symbol newer than
// RHEL 9 provides, and the programs must run there.
#pragma once

#include <pthread.h>

#include <mutex>

namespace kvostats {

class WaitSignal {
 public:
  WaitSignal() = default;
  ~WaitSignal() { ::pthread_cond_destroy(&cond_); }
  WaitSignal(const WaitSignal&) = delete;
  WaitSignal& operator=(const WaitSignal&) = delete;

  /// Waits, with `lock` held, until `done()` is true.
  template <typename Done>
  void wait(std::unique_lock<std::mutex>& lock, Done done) {
    while (!done()) ::pthread_cond_wait(&cond_, lock.mutex()->native_handle());
  }
  void notify_one() { ::pthread_cond_signal(&cond_); }
  void notify_all() { ::pthread_cond_broadcast(&cond_); }

 private:
  pthread_cond_t cond_ = PTHREAD_COND_INITIALIZER;
};

}  // namespace kvostats

// A lookup that a run needs only in some cases: started on a thread of its
// own when it is needed, its answer the default value otherwise. Like a
// BackgroundTask, its thread is joined before it is gone, on every path.
#pragma once

#include <optional>
#include <utility>

#include "kvostats-core/base/background_task.h"

namespace kvostats {

template <typename T>
class OptionalLookup {
 public:
  /// Starts `work`, a callable returning T, only when `needed`; otherwise
  /// `work` never runs.
  template <typename Work>
  OptionalLookup(bool needed, Work work) {
    if (needed) task_.emplace(std::move(work));
  }

  /// Waits for the work and hands over its answer, or T{} when it was not
  /// needed; called at most once.
  T get() { return task_ ? task_->get() : T{}; }

 private:
  std::optional<BackgroundTask<T>> task_;
};

}  // namespace kvostats

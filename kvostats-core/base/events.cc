/*
 * Keeps the installed sink in one atomic pointer that event_enabled and emit_event each load; with
 * none installed, nothing is enabled and emitting does nothing.
 */
#include "kvostats-core/base/events.h"

#include <atomic>

namespace kvostats {
namespace {

std::atomic<EventSink*> installed{nullptr};

}  // namespace

void install_event_sink(EventSink* sink) { installed.store(sink); }

bool event_enabled(Level level, std::string_view target) {
  const EventSink* sink = installed.load();
  return sink != nullptr && sink->enabled(level, target);
}

void emit_event(Level level, std::string_view target, std::string_view message) {
  if (EventSink* sink = installed.load()) sink->write(level, target, message);
}

}  // namespace kvostats

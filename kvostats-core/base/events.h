// The diagnostics facade: components emit events (level, target, message) and
// a program may install one process-wide sink that filters and writes them.
// Without a sink every event is dropped, which is what the top report wants.
// The enabled check comes first so a dropped event costs no formatting.
#pragma once

#include <string>
#include <string_view>

namespace kvostats {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void write(Level level, std::string_view target, std::string_view message) = 0;
};

/// Installs `sink` (owned by the caller, living to the end of the process);
/// nullptr uninstalls.
void install_event_sink(EventSink* sink);

bool event_enabled(Level level, std::string_view target);
void emit_event(Level level, std::string_view target, std::string_view message);

}  // namespace kvostats

/// Emits an event built by `message_expr` only when the sink lets it through.
#define KVO_EVENT(level, target, message_expr)                       \
  do {                                                               \
    if (::kvostats::event_enabled((level), (target))) {              \
      ::kvostats::emit_event((level), (target), (message_expr));     \
    }                                                                \
  } while (false)

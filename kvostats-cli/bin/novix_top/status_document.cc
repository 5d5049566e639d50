/*
 * Builds a pretty-printed JSON object from three things: the result text, an optional empty
 * context object, and the current time in whole seconds from std::time, converted to a double for
 * the number value.
 */
#include "kvostats-cli/bin/novix_top/status_document.h"

#include <ctime>
#include <vector>

#include "kvostats-core/base/json_writer.h"

namespace kvostats {

std::string status_document(std::string_view result, bool with_context) {
  std::vector<json::Member> members;
  if (with_context) members.emplace_back("context", json::Value::empty_object());
  members.emplace_back("result", json::Value::string(result));
  members.emplace_back("timestamp", json::Value::number(static_cast<double>(std::time(nullptr))));
  return json::document(json::Value::object(std::move(members)), json::Layout::Pretty);
}

}  // namespace kvostats

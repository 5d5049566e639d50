/*
 * Builds and prints error chains. caused_by flattens the cause's message and then its own causes
 * onto this error's list, so a chain is always one flat list, closest cause first, which report
 * and one_line print.
 */
#include "kvostats-core/base/error.h"

namespace kvostats {

Error Error::caused_by(const Error& cause) && {
  causes.push_back(cause.message);
  causes.insert(causes.end(), cause.causes.begin(), cause.causes.end());
  return std::move(*this);
}

Error Error::caused_by(std::string cause_message) && {
  causes.push_back(std::move(cause_message));
  return std::move(*this);
}

std::string Error::report() const {
  std::string out = "Error: " + message + "\n";
  if (causes.empty()) return out;
  out += "\nCaused by:\n";
  for (std::size_t i = 0; i < causes.size(); ++i) {
    out += "    ";
    // Entries are numbered only when there are two or more causes.
    if (causes.size() > 1) out += std::to_string(i) + ": ";
    out += causes[i] + "\n";
  }
  return out;
}

std::string Error::one_line() const {
  std::string out = message;
  for (const std::string& cause : causes) out += ": " + cause;
  return out;
}

}  // namespace kvostats

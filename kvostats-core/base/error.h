// An error as a value: one message and an optional chain of causes, outermost
// first. Every layer that adds context wraps the lower error instead of
// replacing it, so the run flow can print the whole chain.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace kvostats {

struct Error {
  std::string message;
  /// Messages of the underlying errors, the closest cause first.
  std::vector<std::string> causes;

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}

  /// This error with `cause` (and that error's own causes) appended to the chain.
  Error caused_by(const Error& cause) &&;
  Error caused_by(std::string cause_message) &&;

  /// "Error: <message>" and, with causes, an empty line, "Caused by:" and one
  /// indented line per cause (numbered from 0 when there are several).
  /// Ends with a line feed.
  std::string report() const;

  /// The message and then each cause, joined by ": ", on one line: the form
  /// in which the helper clients state their errors.
  std::string one_line() const;

  friend bool operator==(const Error&, const Error&) = default;
};

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace kvostats

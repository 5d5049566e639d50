// The lines of a small text file, each without its leading and trailing
// Unicode white space, so a carriage return before the line feed goes too.
// Lines end at "\n"; a last line without one counts, and nothing follows a
// final "\n". The lines are views into the text, which must outlive them.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace kvostats {

/// `for (std::string_view line : TrimmedLines(text))`; `text` must be valid UTF-8.
class TrimmedLines {
 public:
  class Iterator {
   public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    explicit Iterator(std::string_view text) : rest_(text) { ++*this; }
    std::string_view operator*() const { return line_; }
    Iterator& operator++();
    void operator++(int) { ++*this; }
    friend bool operator==(const Iterator& it, std::default_sentinel_t) { return it.done_; }

   private:
    std::string_view rest_;
    std::string_view line_;
    bool done_ = false;
  };

  explicit TrimmedLines(std::string_view text) : text_(text) {}
  Iterator begin() const { return Iterator(text_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  std::string_view text_;
};

}  // namespace kvostats

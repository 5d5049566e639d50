// Values a program holds until its process ends: they are handed to the
// operating system with the process, which takes back all their memory at
// once, instead of being freed block by block on the way out. Kept values stay
// reachable, so a leak checker does not count them.
#pragma once

#include <type_traits>
#include <utility>

namespace kvostats {
namespace detail {

struct KeptNode {
  virtual ~KeptNode() = default;
  KeptNode* next = nullptr;
};

template <typename T>
struct Kept final : KeptNode {
  explicit Kept(T v) : value(std::move(v)) {}
  T value;
};

/// The kept values, newest first; never destroyed.
inline KeptNode* kept_values = nullptr;

}  // namespace detail

/// Takes over `values` and never destroys them. Not for use by two threads at once.
template <typename... T>
void keep_until_exit(T&&... values) {
  ((detail::kept_values = [&] {
     auto* node = new detail::Kept<std::remove_cvref_t<T>>(std::forward<T>(values));
     node->next = detail::kept_values;
     return node;
   }()),
   ...);
}

}  // namespace kvostats

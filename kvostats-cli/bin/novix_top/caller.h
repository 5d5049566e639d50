// Who runs the top report and so what it may see: the host's superuser sees
// every user, anybody else only the users that belong to the name of the
// real uid. A caller whose uid has no valid name is known only as "unknown"
// and sees nothing: that placeholder must never match a user of that name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvostats {

struct Caller {
  /// Real uid 0 in the initial user namespace.
  bool is_superuser = false;
  /// "root" for the superuser, else the name of the real uid, or "unknown".
  std::string name;
  /// False when `name` is the "unknown" placeholder.
  bool name_known = false;

  static Caller superuser() { return {true, "root", true}; }
  /// A caller other than the superuser, by the name of its real uid, if any.
  static Caller user(std::optional<std::string> user_name) {
    if (!user_name) return {false, "unknown", false};
    return {false, std::move(*user_name), true};
  }

  /// Whether the caller may ask about the reseller `reseller`: the superuser
  /// about anyone, another caller only about its own, known name.
  bool may_ask_about_reseller(std::string_view reseller) const {
    return is_superuser || (name_known && name == reseller);
  }
};

}  // namespace kvostats

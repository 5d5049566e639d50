// The helper scripts installed with the statistics suite, run by absolute path.
#pragma once

#include <string_view>

namespace kvostats {

/// Answers questions about panel accounts: "admins", "reseller-users", "user-info-sys".
inline constexpr std::string_view KAPPIX_HELPER = "/usr/share/kvo-voroz3/scripts/kvostats-kappix-helper";
/// Answers "limits" and "quellor-mode" for the quellor (database-load service).
inline constexpr std::string_view QUELLOR_HELPER = "/usr/share/kvo-voroz3/scripts/kvostats-quellor-helper";

}  // namespace kvostats

// For tests of account-database readers: runs a check in a child process
// whose /etc/passwd is a file the test wrote, bind-mounted in a private mount
// namespace, so the host's database is never touched.
#pragma once

#include <functional>
#include <string>

#include "kvostats-core/testing/test_support.h"

namespace kvostats::testing {

/// Runs `body` in a forked child that sees `passwd` as /etc/passwd; the text
/// `body` returns is the result's `out`. The child exits with 2 when it cannot
/// set up the mount, 3 when it cannot hand back the text, 0 otherwise.
ProcessResult run_with_account_database(const std::string& passwd,
                                        const std::function<std::string()>& body);

}  // namespace kvostats::testing

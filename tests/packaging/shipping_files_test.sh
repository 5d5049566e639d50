#!/usr/bin/env bash
# The shipping service and its rotation as systemd and logrotate read them:
# the unit (its program path filled in as at installation) verifies without a
# word (its manual page is checked by the man page tests), and logrotate
# accepts the rotation and would restart the service.
#
#   shipping_files_test.sh PROGRAM DOC_DIR
set -euo pipefail
program=$1 doc=$2
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
require_tools systemd-analyze logrotate

mkdir -p "$work/units"
sed "s|@KVO_READ_SNAPSHOT_PATH@|$program|" "$doc/systemd/kvostats-ship.service.in" \
  >"$work/units/kvostats-ship.service"
verify=$(systemd-analyze verify --man=no "$work/units/kvostats-ship.service" 2>&1) || fail "systemd-analyze verify failed"
expect_same "systemd-analyze verify says nothing" "" "$verify"
expect_contains "the service follows with a cursor" \
  "--follow --json-lines --cursor-file /var/lib/kvostats/ship.cursor" "$(cat "$work/units/kvostats-ship.service")"

rotation=$(logrotate -d -f -s "$work/logrotate.state" "$doc/shipping/kvostats-ship.logrotate" 2>&1) ||
  fail "logrotate refuses the configuration: $rotation"
expect_contains "logrotate reads the rule" "rotating pattern: /var/log/kvostats/snapshots.jsonl" "$rotation"
case "$rotation" in
  *error:*) fail "logrotate reports an error: $rotation" ;;
esac
expect_contains "the rotation restarts the service" "systemctl try-restart kvostats-ship.service" \
  "$(cat "$doc/shipping/kvostats-ship.logrotate")"
finish

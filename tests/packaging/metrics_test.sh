#!/usr/bin/env bash
# The metrics an administrator installs: the Prometheus rules pass promtool's
# check and their unit tests (each alert fires and clears when it should),
# and each metrics service (the top users, the incident counts), as
# installed, scores at most 3.5 in systemd-analyze security (the end-to-end
# service tests run systemd-analyze verify on every unit in a fixture of a
# whole system).
#
#   metrics_test.sh CMAKE SOURCE_DIR BUILD_DIR
set -uo pipefail
. "$(dirname "$0")/lib.sh"
cmake=$1 source=$2 build=$3
require_tools promtool systemd-analyze

root=$work/root
DESTDIR=$root "$cmake" --install "$build" --prefix /usr >"$work/install.log" 2>&1 || {
  fail "cmake --install"
  sed 's/^/    /' "$work/install.log" >&2
}

rules=$root/usr/share/kvostats-cli/prometheus/kvostats-rules.yml
cmp -s "$rules" "$source/doc/prometheus/kvostats-rules.yml" || fail "installed rules are not doc/prometheus/kvostats-rules.yml"
promtool check rules "$rules" >"$work/check.log" 2>&1 || { fail "promtool check rules"; cat "$work/check.log" >&2; }
(cd "$source/tests/prometheus" && promtool test rules kvostats-rules-test.yml) >"$work/test.log" 2>&1 ||
  { fail "promtool test rules"; cat "$work/test.log" >&2; }

# systemd-analyze reads the unit from the installed tree; the group the
# service runs as must exist there as it does where node_exporter is installed.
mkdir -p "$root/etc" "$root/var/lib/prometheus/node-exporter"
printf 'root:x:0:\nprometheus:x:105:\n' >"$root/etc/group"
printf 'root:x:0:0:root:/root:/bin/sh\n' >"$root/etc/passwd"
units=$root/usr/lib/systemd/system
for service in kvostats-openmetrics kvostats-incidents; do
  grep -q '@KVO_' "$units/$service.service" && fail "$service.service keeps a placeholder"
  grep -q '^CapabilityBoundingSet=' "$units/$service.service" || fail "$service.service has no sandbox"
  level=$(systemd-analyze security --offline=true --root="$root" "$service.service" 2>&1 |
    sed -nE 's/.*Overall exposure level for .*: ([0-9.]+) .*/\1/p')
  echo "$service.service exposure: ${level:-none}"
  awk -v l="${level:-99}" 'BEGIN { exit !(l <= 3.5) }' || fail "$service.service exposure ${level:-unknown} > 3.5"
done
finish

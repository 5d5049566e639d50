#!/usr/bin/env bash
# The shipped log configurations (doc/shipping) with the real daemons: rsyslog
# or syslog-ng runs in the foreground on a private configuration (no network,
# its own pid, state and control files), in a private mount namespace whose
# /var holds a generated snapshot store. kvo-read-snapshot ships three bursts
# with one cursor, appending to /var/log/kvostats/snapshots.jsonl as the
# service does; the file is rotated away before the last burst, as logrotate does
# before it restarts the service. Every record, the largest (near the 8 MiB
# cap) and one over the old 8 KiB message size included, must arrive exactly
# once, byte for byte, and parse; a line that is no JSON must not.
#
# In mode "timer" each burst is shipped by one run; in mode "service" by the
# command line of doc/systemd/kvostats-ship.service.in, following the store,
# stopped with SIGTERM and started again at the rotation.
#
#   log_shipping_test.sh rsyslog|syslog-ng timer|service PROGRAM DOC_DIR NS_RUN
set -euo pipefail

daemon=$1 mode=$2 program=$3 doc=$4 ns_run=$5

if [ "${SHIP_TEST_INNER:-}" != 1 ]; then
  # shellcheck source=lib.sh
  . "$(dirname "$0")/lib.sh"
  require_tools python3 unshare
  fixture=$work/fixture
  mkdir -p "$fixture/var/kvo/snapshots" "$fixture/var/log/kvostats" "$fixture/var/lib/kvostats" \
    "$fixture/var/spool/kvostats-test"
  chmod 0700 "$fixture/var/lib/kvostats"
  # The inner run stops its daemon on every path; the time limit ends a hung one.
  status=0
  SHIP_TEST_INNER=1 WORK=$work FIXTURE=$fixture timeout --kill-after=10 150 \
    "$ns_run" "$fixture" "$work/upper" -- bash "$0" "$@" || status=$?
  [ "$status" -eq 0 ] || fail "shipping through $daemon (status $status)"
  finish
  exit 0
fi

log=/var/log/kvostats
state=$WORK/state
mkdir -p "$state"
now=$(date +%s)

# Snapshot files of one burst: COUNT small ones from FIRST_TIME on, spread over
# five accounts, then the extra sizes given (bytes of JSON).
make_burst() {
  python3 - "$@" <<'PY'
import json, os, sys
first, count = int(sys.argv[1]), int(sys.argv[2])
sizes = [int(s) for s in sys.argv[3:]]
def write(uid, t, filler):
    d = f"/var/kvo/snapshots/{uid}"
    os.makedirs(d, exist_ok=True)
    doc = {"dump_time": t, "uid": uid,
           "snap_sql": [["12", "shop_db", "SELECT * FROM orders WHERE note = 'caf\u00e9 \"quoted\"\\t'"]],
           "filler": filler}
    with open(f"{d}/{t}.snapshot", "w") as f:
        json.dump(doc, f, ensure_ascii=False)
t = first
for i in range(count):
    write(1001 + i % 5, t, "x" * (i % 300))
    t += 1
for size in sizes:
    write(1010, t, "y" * (size - 200))
    t += 1
PY
}

# The options the service runs the program with.
read -r -a service_options < <(sed -n 's/^ExecStart=@KVO_READ_SNAPSHOT_PATH@ //p' "$doc/systemd/kvostats-ship.service.in")

start_service() {
  "$program" "${service_options[@]}" >>"$log/snapshots.jsonl" &
  service_pid=$!
}

stop_service() {
  if [ -n "${service_pid:-}" ]; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" || { echo "FAIL: the service ended with status $?" >&2; exit 1; }
    service_pid=""
  fi
}

# Waits (bounded) until the file FILE has at least N lines.
wait_for_lines() {
  local got
  for _ in $(seq 1 600); do
    got=$(grep -c '' "$1" 2>/dev/null || true)
    [ "${got:-0}" -ge "$2" ] && return 0
    sleep 0.1
  done
}

# Ships what landed: in timer mode one run; the service prints it by itself,
# here waited for until the file holds WRITTEN lines.
ship() {
  if [ "$mode" = timer ]; then
    "$program" --json-lines --cursor-file /var/lib/kvostats/ship.cursor -p 2h >>"$log/snapshots.jsonl"
  else
    [ -n "${service_pid:-}" ] || start_service
    wait_for_lines "$log/snapshots.jsonl" "$1"
  fi
}

# The rotation: the file renamed away, likely before the daemon has read its
# last lines; the service restarted, which starts a new file.
rotate() {
  mv "$log/snapshots.jsonl" "$log/snapshots.jsonl.1"
  if [ "$mode" = service ]; then
    stop_service
    start_service
  fi
}

start_daemon() {
  case $daemon in
  rsyslog)
    local rsyslogd=/usr/sbin/rsyslogd modules=()
    if [ ! -x "$rsyslogd" ]; then
      rsyslogd=/opt/kvostats-test/rsyslog/usr/sbin/rsyslogd
      modules=(-M /opt/kvostats-test/rsyslog/usr/lib/x86_64-linux-gnu/rsyslog)
    fi
    [ -x "$rsyslogd" ] || { echo "FAIL: rsyslogd not found; run scripts/setup" >&2; exit 1; }
    cat >"$state/rsyslog.conf" <<CONF
global(workDirectory="/var/spool/kvostats-test")
include(file="$doc/shipping/kvostats-ship-rsyslog.conf")
CONF
    "$rsyslogd" -n -f "$state/rsyslog.conf" -i "$state/rsyslogd.pid" "${modules[@]}" \
      >"$state/daemon.log" 2>&1 &
    ;;
  syslog-ng)
    command -v syslog-ng >/dev/null || { echo "FAIL: syslog-ng not found; run scripts/setup" >&2; exit 1; }
    cat >"$state/syslog-ng.conf" <<CONF
@version: 3.38
@include "$doc/shipping/kvostats-ship-syslog-ng.conf"
CONF
    syslog-ng -F -f "$state/syslog-ng.conf" --persist-file="$state/syslog-ng.persist" \
      --pidfile="$state/syslog-ng.pid" --control="$state/syslog-ng.ctl" --no-caps \
      >"$state/daemon.log" 2>&1 &
    ;;
  esac
  daemon_pid=$!
}

stop_daemon() {
  if [ -n "${daemon_pid:-}" ]; then
    kill "$daemon_pid" 2>/dev/null || true
    wait "$daemon_pid" 2>/dev/null || true
    daemon_pid=""
  fi
}
trap 'stop_service; stop_daemon' EXIT
trap 'exit 1' INT TERM

# The service has been writing before the daemon reads, as after a boot.
make_burst $((now - 3000)) 100 20000
ship 101
start_daemon
wait_for_lines "$log/shipped.jsonl" 1
make_burst $((now - 500)) 50
ship 151
echo "this line is no JSON {" >>"$log/snapshots.jsonl"
rotate
make_burst $((now - 300)) 100 8300000
ship 101
stop_service
expected=$(cat "$log/snapshots.jsonl.1" "$log/snapshots.jsonl" | grep -c '^{')

wait_for_lines "$log/shipped.jsonl" "$expected"
sleep 1  # anything written twice would show now
stop_daemon

python3 - "$log" <<'PY' || { cat "$state/daemon.log" >&2; exit 1; }
import collections, json, sys
log = sys.argv[1]
def lines(name):
    try:
        with open(f"{log}/{name}", "rb") as f:
            return f.read().split(b"\n")[:-1]
    except FileNotFoundError:
        return []
written = lines("snapshots.jsonl.1") + lines("snapshots.jsonl")
records = [l for l in written if l.startswith(b"{")]
shipped = lines("shipped.jsonl")
problems = []
if len(records) != 252:
    problems.append(f"{len(records)} records written, 252 expected")
counts = collections.Counter(shipped)
for r in records:
    if counts[r] != 1:
        doc = json.loads(r)
        problems.append(f"uid {doc['uid']} time {doc['dump_time']} ({len(r)} bytes) arrived {counts[r]} times")
extra = set(shipped) - set(records)
if extra:
    problems.append(f"{len(extra)} shipped lines were never written, such as {sorted(extra)[0][:100]!r}")
for l in shipped:
    json.loads(l)
largest = max(len(r) for r in records)
if largest < 8_000_000:
    problems.append(f"the largest record is only {largest} bytes")
unparsed = lines("unparsed.log")
if unparsed != [b"this line is no JSON {"]:
    problems.append(f"unparsed lines: {[u[:80] for u in unparsed]}")
for p in problems:
    print("FAIL:", p, file=sys.stderr)
print(f"{len(shipped)} records shipped, the largest {largest} bytes")
sys.exit(1 if problems else 0)
PY

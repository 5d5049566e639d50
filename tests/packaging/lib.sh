# Shared by the packaging tests: the installed layout they all expect, a
# temporary directory removed on exit, and small checks that name what failed.

# Every file that an installation writes, relative to the prefix, with its mode.
INSTALLED_FILES=(
  "755 bin/kvo-read-snapshot"
  "755 bin/novix-top"
  "644 lib/systemd/system/kvostats-incidents.service"
  "644 lib/systemd/system/kvostats-incidents.timer"
  "644 lib/systemd/system/kvostats-openmetrics.service"
  "644 lib/systemd/system/kvostats-openmetrics.timer"
  "644 lib/systemd/system/kvostats-ship.service"
  "644 share/bash-completion/completions/kvo-read-snapshot"
  "644 share/bash-completion/completions/novix-top"
  "644 share/doc/kvostats-cli/README.md"
  "644 share/doc/kvostats-cli/copyright"
  "644 share/fish/vendor_completions.d/kvo-read-snapshot.fish"
  "644 share/fish/vendor_completions.d/novix-top.fish"
  "644 share/kvostats-cli/prometheus/kvostats-rules.yml"
  "644 share/man/man1/kvo-read-snapshot.1.gz"
  "644 share/man/man1/novix-top.1.gz"
  "644 share/zsh/vendor-completions/_kvo-read-snapshot"
  "644 share/zsh/vendor-completions/_novix-top"
)

failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect_same LABEL EXPECTED ACTUAL: multi-line texts, shown as a diff.
expect_same() {
  if [ "$2" != "$3" ]; then
    fail "$1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /' >&2
  fi
}

# expect_contains LABEL NEEDLE HAYSTACK
expect_contains() {
  case "$3" in
    *"$2"*) ;;
    *) fail "$1: '$2' not in: $3" ;;
  esac
}

require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool not found; run scripts/setup" >&2; exit 1; }
  done
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

work=$(mktemp -d /tmp/kvo-packaging-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The installed file list of `find ROOT`, as "mode path" lines like INSTALLED_FILES.
listed_files() {
  find "$1" \( -type f -o -type l \) -printf '%m %P\n' | sort
}

expected_files() {  # PREFIX (relative, without leading slash)
  local entry
  for entry in "${INSTALLED_FILES[@]}"; do
    echo "${entry%% *} $1/${entry#* }"
  done | sort
}

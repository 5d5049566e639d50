#!/usr/bin/env bash
# The completions as installed, each tested by a Tab at the end of a few
# lines: bash-completion finds its function by command name and the function
# runs with COMP_WORDS and COMP_CWORD set; fish's `complete -C`; zsh's
# compinit registers both functions, and a Tab is typed into an interactive
# zsh through the zpty module. The Tab offers the options (exactly those of
# --help), the --order-by and --period words, user names (for kvo-read-snapshot
# those of the accounts in the snapshot store) and files, and the
# forms of a time for --from and --to where the shell can show them; fish
# says what each value means. Each shell's table takes one row per line.
#
#   completion_test.sh CMAKE BUILD_DIR NOVIX_TOP KVO_READ_SNAPSHOT
set -uo pipefail
here=$(dirname "$0")

# kvo-read-snapshot offers for --id and -u the accounts of the snapshot store:
# the whole test runs in a private mount namespace over a store of two
# accounts, alice (1000) and bob (1001), where carol (1002) has no snapshots
# and a directory that is not a uid lies beside them.
if [ -z "${COMPLETION_TEST_IN_FIXTURE:-}" ]; then
  fixture=$(mktemp -d /tmp/kvo-completion-XXXXXX)
  mkdir -p "$fixture/tree/var/kvo/snapshots/1000" "$fixture/tree/var/kvo/snapshots/1001" \
    "$fixture/tree/var/kvo/snapshots/lost+found" "$fixture/tree/etc" "$fixture/upper"
  { grep '^root:' /etc/passwd
    printf '%s\n' 'alice:x:1000:1000::/home/alice:/bin/sh' 'bob:x:1001:1001::/home/bob:/bin/sh' \
      'carol:x:1002:1002::/home/carol:/bin/sh'
  } >"$fixture/tree/etc/passwd"
  COMPLETION_TEST_IN_FIXTURE=1 "$here/../e2e/ns-run" "$fixture/tree" "$fixture/upper" -- bash "$0" "$@"
  status=$?
  rm -rf "$fixture"
  exit "$status"
fi
. "$here/lib.sh"
[ -r /usr/share/bash-completion/bash_completion ] || { echo "FAIL: bash-completion missing; run scripts/setup" >&2; exit 1; }
require_tools zsh fish
cmake=$1 build=$2 novix_top=$3 reader=$4

DESTDIR=$work/root "$cmake" --install "$build" --prefix /usr >"$work/install.log" || { cat "$work/install.log"; exit 1; }
share=$work/root/usr/share
completions=$share/bash-completion

complete_line() {
  bash --norc --noprofile "$here/complete_line.sh" "$completions" "$1"
}

# Every option spelling of --help, one per line, sorted like the candidates.
help_words() {
  "$1" --help | sed -nE 's/^ +(-[^ ]+).*/\1/p' | tr ',' '\n' | sort
}

# The same for kvo-read-snapshot, with the options its --help names in the
# footer: --since and --until (the same as --from and --to) and --late-window.
reader_words() {
  { help_words "$1"; printf '%s\n' --since --until --late-window; } | sort
}

mkdir -p "$work/out/reports" && touch "$work/out/report.json" "$work/out/other"

# line | expected candidates (blank-separated) | exact or contains
cases=(
  "novix-top -|$(help_words "$novix_top" | tr '\n' ' ')|exact"
  "novix-top --hide|--hide-mysql|exact"
  "novix-top --do|--domain --domains|exact"
  "novix-top --order-by |cpu ep io iops mysql_cpu mysql_io nproc pmem|exact"
  "novix-top -o m|mysql_cpu mysql_io|exact"
  "novix-top --order-by=mysql_c|mysql_cpu|exact"
  "novix-top --username ro|root|contains"
  "novix-top -r ro|root|contains"
  "novix-top --max |all|exact"
  "novix-top --json --domain |-|exact"
  "novix-top --ne|--near-limit|exact"
  "novix-top --near-limit 90 --top-each |-|exact"
  "novix-top --format |json openmetrics table|exact"
  "novix-top --format=o|openmetrics|exact"
  "novix-top --output $work/out/re|$work/out/report.json $work/out/reports|exact"
  "kvo-read-snapshot -|$(reader_words "$reader" | tr '\n' ' ')|exact"
  "kvo-read-snapshot --snap|--snap-sql-item|exact"
  "kvo-read-snapshot --period |1d 1h 5m today yesterday|exact"
  "kvo-read-snapshot -p y|yesterday|exact"
  "kvo-read-snapshot --period=t|today|exact"
  "kvo-read-snapshot --user |alice bob|exact"
  "kvo-read-snapshot -j -u a|alice|exact"
  "kvo-read-snapshot --output $work/out/re|$work/out/report.json $work/out/reports|exact"
  "kvo-read-snapshot -o $work/out/o|$work/out/other|exact"
  "kvo-read-snapshot --from |now today tomorrow yesterday|exact"
  "kvo-read-snapshot --since |now today tomorrow yesterday|exact"
  "kvo-read-snapshot --to to|today tomorrow|exact"
  "kvo-read-snapshot --su|--summary|exact"
  "kvo-read-snapshot --summary --op|--openmetrics|exact"
  "kvo-read-snapshot --di|--digest|exact"
  "kvo-read-snapshot --from 2026-01-01 --to |now today tomorrow yesterday|exact"
  "kvo-read-snapshot --id |1000 1001|exact"
  "kvo-read-snapshot --id 1000|1000|exact"
  "kvo-read-snapshot --json-l|--json-lines|exact"
  "kvo-read-snapshot --json-lines --cursor-file $work/out/o|$work/out/other|exact"
)

for case in "${cases[@]}"; do
  IFS='|' read -r line expected mode <<<"$case"
  output=$(complete_line "$line") || { fail "'$line': completion not loaded"; continue; }
  spec=$(head -1 <<<"$output")
  candidates=$(tail -n +2 <<<"$output" | sed '/^$/d')
  command=${line%% *}
  expect_same "complete -p $command" "complete -F _${command//-/_} $command" "$spec"
  [ "$expected" = "-" ] && expected=""
  if [ "$mode" = exact ]; then
    expect_same "candidates of '$line'" "$(tr ' ' '\n' <<<"$expected" | sed '/^$/d' | sort)" "$candidates"
  else
    expect_contains "candidates of '$line'" "$expected" "$candidates"
  fi
done

# --- fish: the installed programs on PATH and the installed share directory
# among fish's data directories, as a package installs them.
fish_line() {
  HOME=$work/home XDG_CONFIG_HOME=$work/home XDG_DATA_DIRS=$share PATH=$work/root/usr/bin:$PATH \
    fish -c 'complete -C $argv[1]' "$1" | cut -f1 | sort
}
fish_cases=(
  "novix-top -|$(help_words "$novix_top" | tr '\n' ' ')|exact"
  "novix-top --do|--domain --domains|exact"
  "novix-top --order-by |cpu ep io iops mysql_cpu mysql_io nproc pmem|exact"
  "novix-top -o m|mysql_cpu mysql_io|exact"
  "novix-top --order-by=mysql_c|--order-by=mysql_cpu|exact"
  "novix-top --username ro|root|contains"
  "novix-top -r ro|root|contains"
  "novix-top --max |all|exact"
  "novix-top --format |json openmetrics table|exact"
  "novix-top --output $work/out/re|$work/out/report.json $work/out/reports/|exact"
  "novix-top --top|--top-each|exact"
  "novix-top --top-each |-|exact"
  "kvo-read-snapshot -|$(reader_words "$reader" | tr '\n' ' ')|exact"
  "kvo-read-snapshot --period |1d 1h 5m today yesterday|exact"
  "kvo-read-snapshot --period=t|--period=today|exact"
  "kvo-read-snapshot -j -u |alice bob|exact"
  "kvo-read-snapshot --output $work/out/re|$work/out/report.json $work/out/reports/|exact"
  "kvo-read-snapshot -o $work/out/o|$work/out/other|exact"
  "kvo-read-snapshot --from |now today tomorrow yesterday|exact"
  "kvo-read-snapshot --to to|today tomorrow|exact"
  "kvo-read-snapshot --su|--summary|exact"
  "kvo-read-snapshot --summary --op|--openmetrics|exact"
  "kvo-read-snapshot --di|--digest|exact"
  "kvo-read-snapshot --id |1000 1001|exact"
  "kvo-read-snapshot --json-lines --cursor-file $work/out/o|$work/out/other|exact"
)
mkdir -p "$work/home"
for case in "${fish_cases[@]}"; do
  IFS='|' read -r line expected mode <<<"$case"
  candidates=$(fish_line "$line")
  [ "$expected" = "-" ] && expected=""
  if [ "$mode" = exact ]; then
    expect_same "fish candidates of '$line'" "$(tr ' ' '\n' <<<"$expected" | sed '/^$/d' | sort)" "$candidates"
  else
    expect_contains "fish candidates of '$line'" "$expected" "$candidates"
  fi
done

# What fish shows beside a candidate: for a value, what that value means, not
# the option's help; for --from and --to, the forms of a time.
fish_described() {
  HOME=$work/home XDG_CONFIG_HOME=$work/home XDG_DATA_DIRS=$share PATH=$work/root/usr/bin:$PATH \
    fish -c 'complete -C $argv[1]' "$1"
}
time_forms='YYYY-MM-DD [HH:MM[:SS]], YYYY-MM-DDTHH:MM[:SS], @UNIX-TIME, HH:MM[:SS], -/+DURATION or a word'
# line | candidate | its description
fish_descriptions=(
  "novix-top --order-by |cpu|CPU usage (the default)"
  "novix-top --order-by |mysql_io|MySQL I/O"
  "novix-top -o p|pmem|Physical memory"
  "novix-top --format |openmetrics|OpenMetrics text for Prometheus"
  "novix-top --order-by=n|--order-by=nproc|Number of processes"
  "novix-top --ord|--order-by|Sort order (default cpu)"
  "kvo-read-snapshot --period |today|Since midnight"
  "kvo-read-snapshot -p y|yesterday|Yesterday, midnight to midnight"
  "kvo-read-snapshot --period |1h|The last hour"
  "kvo-read-snapshot --fr|--from|Start of time range ($time_forms)"
  "kvo-read-snapshot --t|--to|End of time range ($time_forms)"
  "kvo-read-snapshot --from |yesterday|Midnight yesterday"
  "kvo-read-snapshot --to n|now|This moment"
)
for case in "${fish_descriptions[@]}"; do
  IFS='|' read -r line candidate description <<<"$case"
  shown=$(fish_described "$line")
  grep -qxF -e "$candidate"$'\t'"$description" <<<"$shown" ||
    fail "fish: '$line' shows no '$candidate' described as '$description': $shown"
done

# --- zsh: compinit finds both functions by their #compdef line, and each
# loads and compiles without a parse error.
zsh_functions=$share/zsh/vendor-completions
zsh_report=$(HOME=$work/home zsh -f -c '
  fpath=("$1" $fpath)
  autoload -Uz compinit && compinit -u -d "$2/zcompdump" || exit 1
  for program in novix-top kvo-read-snapshot; do
    print -r -- "$program $_comps[$program]"
    autoload +X "_$program" || print -r -- "_$program does not load"
    zcompile -Uz "$2/_$program.zwc" "$1/_$program" || print -r -- "_$program does not compile"
  done' zsh "$zsh_functions" "$work" 2>&1)
expect_same "zsh completion functions" "novix-top _novix-top
kvo-read-snapshot _kvo-read-snapshot" "$zsh_report"

# --- zsh: a Tab typed at the end of each line. Files are offered by name
# within their directory; a message is what zsh shows above the candidates.
zsh_line() {
  HOME=$work/home zsh -f "$here/complete_line.zsh" "$zsh_functions" "$work" "$1"
}
zsh_time='local time (YYYY-MM-DD [HH:MM[:SS]], YYYY-MM-DDTHH:MM[:SS], HH:MM[:SS] today), @UNIX-TIME or -/+DURATION from now'
# line | expected candidates (blank-separated) | exact or contains | a message shown (optional)
zsh_cases=(
  "novix-top -|$(help_words "$novix_top" | tr '\n' ' ')|exact|option"
  "novix-top --do|--domain --domains|exact"
  "novix-top --order-by |cpu ep io iops mysql_cpu mysql_io nproc pmem|exact|order"
  "novix-top -o m|mysql_cpu mysql_io|exact"
  "novix-top --order-by=mysql_c|mysql_cpu|exact"
  "novix-top --username ro|root|contains|user name"
  "novix-top -r ro|root|contains|reseller"
  "novix-top --max |all|exact|number of records"
  "novix-top --format |json openmetrics table|exact|format"
  "novix-top --ne|--near-limit|exact"
  "kvo-read-snapshot -|$(reader_words "$reader" | tr '\n' ' ')|exact|option"
  "kvo-read-snapshot --period |1d 1h 5m today yesterday|exact"
  "kvo-read-snapshot -p y|yesterday|exact"
  "kvo-read-snapshot --period=t|today|exact"
  "kvo-read-snapshot -j -u |alice bob|exact|user name"
  "kvo-read-snapshot --output $work/out/re|report.json reports|exact|output file"
  "kvo-read-snapshot -o $work/out/o|other|exact"
  "kvo-read-snapshot --from |now today tomorrow yesterday|exact|$zsh_time"
  "kvo-read-snapshot --to=t|today tomorrow|exact|$zsh_time"
  "kvo-read-snapshot --from 2026-01-01 --to |now today tomorrow yesterday|exact|$zsh_time"
  "kvo-read-snapshot --su|--summary|exact"
  "kvo-read-snapshot --summary --op|--openmetrics|exact"
  "kvo-read-snapshot --di|--digest|exact"
  "kvo-read-snapshot --id |1000 1001|exact|KVO ID (uid)"
)
for case in "${zsh_cases[@]}"; do
  IFS='|' read -r line expected mode message <<<"$case"
  output=$(zsh_line "$line")
  errors=$(sed -n 's/^error: //p' <<<"$output")
  [ -z "$errors" ] || fail "zsh: '$line' gives errors: $errors"
  candidates=$(sed -n 's/^word: //p' <<<"$output" | sort)
  [ "$expected" = "-" ] && expected=""
  if [ "$mode" = exact ]; then
    expect_same "zsh candidates of '$line'" "$(tr ' ' '\n' <<<"$expected" | sed '/^$/d' | sort)" "$candidates"
  else
    expect_contains "zsh candidates of '$line'" "$expected" "$candidates"
  fi
  [ -z "$message" ] || grep -qxF -e "message: $message" <<<"$output" ||
    fail "zsh: '$line' shows no message '$message': $output"
done
finish

#!/usr/bin/env bash
# The completions as installed. bash-completion and fish find theirs by
# command name, and a Tab after a few prefixes offers the options (exactly
# those of --help), the --order-by and --period words, user names and files;
# fish's `complete -C` gives the same check for fish. zsh's compinit registers
# both functions, and zsh loads and compiles them.
#
#   completion_test.sh CMAKE BUILD_DIR NOVIX_TOP KVO_READ_SNAPSHOT
set -uo pipefail
here=$(dirname "$0")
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
  "novix-top --max |-|exact"
  "novix-top --json --domain |-|exact"
  "kvo-read-snapshot -|$(help_words "$reader" | tr '\n' ' ')|exact"
  "kvo-read-snapshot --snap|--snap-sql-item|exact"
  "kvo-read-snapshot --period |1d 1h 5m today yesterday|exact"
  "kvo-read-snapshot -p y|yesterday|exact"
  "kvo-read-snapshot --period=t|today|exact"
  "kvo-read-snapshot --user ro|root|contains"
  "kvo-read-snapshot -j -u ro|root|contains"
  "kvo-read-snapshot --output $work/out/re|$work/out/report.json $work/out/reports|exact"
  "kvo-read-snapshot -o $work/out/o|$work/out/other|exact"
  "kvo-read-snapshot --from |-|exact"
  "kvo-read-snapshot --id |-|exact"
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
  "novix-top --max |-|exact"
  "kvo-read-snapshot -|$(help_words "$reader" | tr '\n' ' ')|exact"
  "kvo-read-snapshot --period |1d 1h 5m today yesterday|exact"
  "kvo-read-snapshot --period=t|--period=today|exact"
  "kvo-read-snapshot -j -u ro|root|contains"
  "kvo-read-snapshot --output $work/out/re|$work/out/report.json $work/out/reports/|exact"
  "kvo-read-snapshot -o $work/out/o|$work/out/other|exact"
  "kvo-read-snapshot --from |-|exact"
  "kvo-read-snapshot --id |-|exact"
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

# --- zsh: compinit finds both functions by their #compdef line, and each
# loads and compiles without a parse error.
zsh_report=$(HOME=$work/home zsh -f -c '
  fpath=("$1" $fpath)
  autoload -Uz compinit && compinit -u -d "$2/zcompdump" || exit 1
  for program in novix-top kvo-read-snapshot; do
    print -r -- "$program $_comps[$program]"
    autoload +X "_$program" || print -r -- "_$program does not load"
    zcompile -Uz "$2/_$program.zwc" "$1/_$program" || print -r -- "_$program does not compile"
  done' zsh "$share/zsh/vendor-completions" "$work" 2>&1)
expect_same "zsh completion functions" "novix-top _novix-top
kvo-read-snapshot _kvo-read-snapshot" "$zsh_report"
finish

#!/usr/bin/env bash
# The manual pages: no warning from either formatter, and each page lists
# exactly the options of its program's --help, with the same value names, and
# names the program's version.
#
#   man_pages_test.sh DOC_DIR NOVIX_TOP KVO_READ_SNAPSHOT
set -uo pipefail
. "$(dirname "$0")/lib.sh"
require_tools mandoc man
doc=$1
shift

# "-u --username USERNAME" for each option line of --help ("-u,--username USERNAME  text").
help_options() {
  "$1" --help | sed -nE 's/^ +(-[^ ]+( [A-Z_]+)?)( .*)?$/\1/p' | tr ',' ' ' | sort
}

# The same from the tagged paragraphs of the page's OPTIONS section.
page_options() {
  awk '/^\.SH /{in_options = ($0 == ".SH OPTIONS")} in_options && tagged {print} {tagged = in_options && /^\.TP/}' "$1" |
    grep '^\\fB\\-' | sed -E 's/\\f[BIRP]//g; s/\\-/-/g; s/, / /g' | sort
}

for program in "$@"; do
  name=$(basename "$program")
  page=$doc/$name.1

  lint=$(mandoc -T lint -W warning "$page" 2>&1)
  [ $? -eq 0 ] && [ -z "$lint" ] || fail "$name.1: mandoc -T lint: $lint"

  groff_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -z "$groff_warnings" ] || fail "$name.1: man --warnings: $groff_warnings"

  [ -n "$(help_options "$program")" ] || fail "no option found in '$name --help'"
  expect_same "$name.1 options differ from '$name --help' (< help, > page)" \
    "$(help_options "$program")" "$(page_options "$page")"

  version=$("$program" --version)
  expect_same "$name --version" "$name ${version##* }" "$version"
  expect_contains "$name.1 names the version" "\"kvostats ${version##* }\"" "$(head -1 "$page")"
done
finish

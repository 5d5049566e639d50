#!/usr/bin/env bash
# The manual pages: no warning from either formatter, and each page lists
# exactly the options of its program's --help, with the same value names, and
# names the program's version. The footer of --help agrees with the page: the
# environment variables it names are the page's ENVIRONMENT entries, its exit
# statuses the page's EXIT STATUS entries, its manual is this page, and a
# default period it gives is the page's.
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

# The tag of each tagged paragraph of one section, without its font.
section_tags() {  # PAGE SECTION
  awk -v want=".SH $2" '/^\.SH /{in_section = ($0 == want)} in_section && tagged {print} {tagged = in_section && /^\.TP/}' "$1" |
    sed -nE 's/^\.B ([^ ]+).*/\1/p'
}

# The text after "LABEL: " in the footer of --help, without the final stop.
footer() {  # PROGRAM LABEL
  "$1" --help | sed -nE "s/^$2: (.*)\.?\$/\1/p" | sed 's/\.$//'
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

  environment=$(footer "$program" Environment)
  [ -n "$environment" ] || fail "no Environment line in the footer of '$name --help'"
  [ "$environment" = none ] && environment=""
  expect_same "$name --help footer environment (< help, > page)" \
    "$(sed 's/, /\n/g' <<<"$environment")" "$(section_tags "$page" ENVIRONMENT)"
  expect_same "$name --help footer exit statuses (< help, > page)" \
    "$(footer "$program" 'Exit status' | grep -oE '(^|, )[0-9]+' | tr -d ', ')" "$(section_tags "$page" 'EXIT STATUS')"
  expect_same "$name --help footer manual" "man $name" "$(footer "$program" Manual)"
  default_period=$("$program" --help | grep -oE '\(--period [^)]+\)' | tr -d '()')
  if [ -n "$default_period" ]; then
    expect_contains "$name.1 gives the default period of --help" "$default_period" "$(sed -E 's/\\f[BIRP]//g; s/\\-/-/g' "$page")"
  fi

  version=$("$program" --version)
  expect_same "$name --version" "$name ${version##* }" "$version"
  expect_contains "$name.1 names the version" "\"kvostats ${version##* }\"" "$(head -1 "$page")"
done
finish

#!/usr/bin/env bash
# `cmake --install` writes exactly the two programs, their manual pages, their
# bash, zsh and fish completions and the README and copyright, under the configured prefix
# and under another one, and nothing else: no library, test, tool or header.
#
#   install_test.sh CMAKE SOURCE_DIR BUILD_DIR CONFIGURED_PREFIX VERSION
set -uo pipefail
. "$(dirname "$0")/lib.sh"
cmake=$1 source=$2 build=$3 configured_prefix=$4 version=$5

install_into() {  # DESTDIR [--prefix P]
  local destdir=$1
  shift
  DESTDIR=$destdir "$cmake" --install "$build" "$@" >"$work/install.log" 2>&1 || {
    fail "cmake --install $*"
    sed 's/^/    /' "$work/install.log" >&2
  }
}

# Prefix | extra arguments of cmake --install
for case in "$configured_prefix|" "/opt/kvostats|--prefix /opt/kvostats"; do
  IFS='|' read -r prefix arguments <<<"$case"
  root=$work/root${prefix//\//_}
  # shellcheck disable=SC2086
  install_into "$root" $arguments
  expect_same "files installed under $prefix (< expected, > installed)" \
    "$(expected_files "${prefix#/}")" "$(listed_files "$root")"
  [ -z "$(find "$root" -type d -empty)" ] || fail "empty directories under $prefix: $(find "$root" -type d -empty)"

  for program in novix-top kvo-read-snapshot; do
    shown=$("$root$prefix/bin/$program" --version)
    expect_same "installed $program --version" "$program $version" "$shown"
    gzip -dc "$root$prefix/share/man/man1/$program.1.gz" | cmp -s - "$source/doc/$program.1" ||
      fail "installed $program.1.gz is not doc/$program.1"
    # Installed path | source under doc/completions
    for completion in "bash-completion/completions/$program|bash/$program" \
                      "zsh/vendor-completions/_$program|zsh/_$program" \
                      "fish/vendor_completions.d/$program.fish|fish/$program.fish"; do
      IFS='|' read -r installed source_file <<<"$completion"
      cmp -s "$root$prefix/share/$installed" "$source/doc/completions/$source_file" ||
        fail "installed share/$installed is not doc/completions/$source_file"
    done
  done
  cmp -s "$root$prefix/share/doc/kvostats-cli/README.md" "$source/README.md" || fail "installed README.md"
  cmp -s "$root$prefix/share/doc/kvostats-cli/copyright" "$source/doc/copyright" || fail "installed copyright"
done
finish

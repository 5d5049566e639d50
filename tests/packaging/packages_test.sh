#!/usr/bin/env bash
# CPack builds a .deb and an .rpm holding exactly the installed files (the
# .rpm with the zsh functions in RHEL's site-functions), with
# the right metadata and runtime dependencies: every shared library the
# programs load is declared (by package on Debian, by soname on RHEL), Boost,
# libdeflate and utf8proc are not (they are linked in), and the C and C++ runtime symbol versions stay
# within what RHEL 9 provides. Both packages install into throwaway roots,
# where both programs run, carry every hardening feature a distribution
# package has (hardening-check: PIE, stack protector, fortified functions,
# full RELRO, immediate binding, stack clash protection; not control-flow
# protection, which the start-up files and libraries linked in lack), and
# uninstall without leftovers.
#
#   packages_test.sh CPACK CPACK_CONFIG PACKAGE_NAME VERSION
set -uo pipefail
. "$(dirname "$0")/lib.sh"
require_tools dpkg dpkg-deb dpkg-shlibdeps rpm rpmbuild hardening-check
cpack=$1 config=$2 name=$3 version=$4
programs=(novix-top kvo-read-snapshot)

# Newest symbol versions of the runtimes of RHEL 9 (glibc 2.34, GCC 11).
rhel_floor=("GLIBC_ 2.34" "GLIBCXX_ 3.4.29" "CXXABI_ 1.3.13")

# hardening-check fails on any missing feature; "unknown" (nothing to judge
# by) is no failure.
expect_hardened() {  # LABEL BINARY
  local report
  report=$(hardening-check --nocfprotection "$2" 2>&1) || fail "$1 lacks hardening: $report"
}

"$cpack" --config "$config" -B "$work/packages" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack" >&2
  exit 1
}
deb=$work/packages/${name}_${version}_$(dpkg --print-architecture).deb
rpm=$work/packages/$name-$version-1.$(uname -m).rpm
for package in "$deb" "$rpm"; do
  [ -f "$package" ] || { echo "FAIL: no $package; made: $(ls "$work/packages")" >&2; exit 1; }
done

# --- .deb metadata and contents
info=$(dpkg-deb --info "$deb")
field() { sed -nE "s/^ $1: (.*)/\1/p" <<<"$info"; }
expect_same "deb Package" "$name" "$(field Package)"
expect_same "deb Version" "$version" "$(field Version)"
expect_same "deb Architecture" "$(dpkg --print-architecture)" "$(field Architecture)"
expect_same "deb Section" "admin" "$(field Section)"
[ -n "$(field Maintainer)" ] || fail "deb has no Maintainer"
depends=$(field Depends)
for linked_in in boost libdeflate utf8proc; do
  [[ $depends != *$linked_in* ]] || fail "deb depends on $linked_in: $depends"
done

contents=$(dpkg-deb --contents "$deb")
expect_same "deb files (< expected, > packaged)" "$(expected_files usr)" \
  "$(awk '$1 !~ /^d/ {mode = ($1 ~ /^-rwx/) ? 755 : 644; sub(/^\.\//, "", $6); print mode, $6}' <<<"$contents" | sort)"
[ -z "$(awk '$2 != "root/root"' <<<"$contents")" ] || fail "deb entries not owned by root"

# --- .rpm metadata and contents
rpm_info=$(rpm -qpi "$rpm" 2>/dev/null)
rpm_field() { sed -nE "s/^$1 *: (.*)/\1/p" <<<"$rpm_info"; }
expect_same "rpm Name" "$name" "$(rpm_field Name)"
expect_same "rpm Version" "$version" "$(rpm_field Version)"
expect_same "rpm Architecture" "$(uname -m)" "$(rpm_field Architecture)"
[ -n "$(rpm_field License)" ] || fail "rpm has no License"
# RHEL's zsh reads the functions that packages bring from site-functions only.
rpm_files=$(rpm -qpl "$rpm" 2>/dev/null | sort)
expect_same "rpm files (< expected, > packaged)" \
  "$( (expected_files usr | cut -d' ' -f2 | sed 's|^|/|; s|/zsh/vendor-completions/|/zsh/site-functions/|'
       echo /usr/share/doc/$name
       # The folders of the package's own data are its own, as its doc folder is.
       echo /usr/share/$name
       echo /usr/share/$name/prometheus) | sort)" \
  "$rpm_files"
for program in "${programs[@]}"; do
  grep -qxF "/usr/share/zsh/site-functions/_$program" <<<"$rpm_files" || fail "rpm lacks site-functions/_$program"
done
requires=$(rpm -qpR "$rpm" 2>/dev/null)
for linked_in in boost libdeflate utf8proc; do
  [[ $requires != *$linked_in* ]] || fail "rpm requires $linked_in: $requires"
done
for floor in "${rhel_floor[@]}"; do
  prefix=${floor% *} limit=${floor#* }
  newest=$(grep -oE "\($prefix[0-9.]+\)" <<<"$requires" | tr -d '()' | sed "s/^$prefix//" | sort -V | tail -1)
  [ -z "$newest" ] || [ "$(printf '%s\n' "$newest" "$limit" | sort -V | tail -1)" = "$limit" ] ||
    fail "rpm needs $prefix$newest, newer than RHEL 9's $prefix$limit"
done

# The package that holds a library, under whichever of its names (the path
# found, the file it links to, with or without /usr) dpkg recorded.
owning_package() {
  local path
  for path in "$1" "$(realpath "$1")"; do
    for path in "$path" "/usr${path#/usr}" "${path#/usr}"; do
      dpkg -S "$path" 2>/dev/null | head -1 | cut -d: -f1 | grep . && return
    done
  done
}

# --- the .deb in a throwaway root: dpkg installs it, the programs run, every
# library they load comes from a package that the .deb depends on.
root=$work/deb-root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
# The root has none of the system's packages, so dependencies are not checked.
dpkg --root="$root" --force-depends -i "$deb" >"$work/dpkg.log" 2>&1 || { fail "dpkg -i"; cat "$work/dpkg.log" >&2; }
expect_same "dpkg status" "install ok installed" "$(dpkg-query --root="$root" -W -f '${Status}' "$name" 2>&1)"
for program in "${programs[@]}"; do
  expect_same "$program --version from the .deb" "$program $version" "$("$root/usr/bin/$program" --version 2>&1)"
  expect_hardened "$program from the .deb" "$root/usr/bin/$program"
  for library in $(ldd "$root/usr/bin/$program" | awk '$2 == "=>" {print $3}'); do
    owner=$(owning_package "$library")
    [ -n "$owner" ] || { fail "$program loads $library, which no package owns"; continue; }
    [[ ", $depends" == *", $owner "* || ", $depends," == *", $owner,"* ]] ||
      fail "$program loads $library of $owner, not in Depends: $depends"
  done
done
dpkg --root="$root" --purge "$name" >>"$work/dpkg.log" 2>&1 || fail "dpkg --purge"
left=$(find "$root" -mindepth 1 -not -path "$root/var*")
[ -z "$left" ] || fail "left after dpkg --purge: $left"

# --- the .rpm in a throwaway root: rpm installs it, the programs run, every
# library they load is required by soname.
root=$work/rpm-root
mkdir -p "$root"
rpm --root "$root" --dbpath /var/lib/rpm --initdb 2>/dev/null || fail "rpm --initdb"
rpm --root "$root" --dbpath /var/lib/rpm -i --nodeps "$rpm" >"$work/rpm.log" 2>&1 || { fail "rpm -i"; cat "$work/rpm.log" >&2; }
for program in "${programs[@]}"; do
  expect_same "$program --version from the .rpm" "$program $version" "$("$root/usr/bin/$program" --version 2>&1)"
  expect_hardened "$program from the .rpm" "$root/usr/bin/$program"
  for soname in $(ldd "$root/usr/bin/$program" | awk '$2 == "=>" {print $1}'); do
    grep -qxF "$soname()(64bit)" <<<"$requires" || fail "$program loads $soname, not required by the rpm"
  done
done
rpm --root "$root" --dbpath /var/lib/rpm -e "$name" >>"$work/rpm.log" 2>&1 || fail "rpm -e"
left=$(find "$root/usr" -type f 2>/dev/null)
[ -z "$left" ] || fail "left after rpm -e: $left"
finish

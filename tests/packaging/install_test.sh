#!/usr/bin/env bash
# The install rules, as `make install`, `make install-strip` and `make uninstall` run them, with
# no packaging tool on PATH: the program, the symbolizer, the manual pages and the documents go
# under DESTDIR/PREFIX and nothing of Debian's; stripped, the program's debug file goes under
# lib/debug/.build-id, where the installed symbolizer finds it; the record of both installs lies
# outside the build folder, and uninstalling them leaves DESTDIR as it was, others' files and
# folders included. Run as root, the record goes to the owner of the folder it lies in.
#   install_test.sh SOURCE BUILD PROGRAM
set -uo pipefail
source_dir=$1 build_dir=$2 program=$3
# shellcheck source-path=SCRIPTDIR source=test_kit.sh
source "$(dirname "$0")/test_kit.sh"
need cmake readelf addr2line

# Every packaging tool answers with a failure and leaves its name behind.
mkdir "$work/shims"
for tool in dpkg-buildpackage dpkg-deb dpkg-parsechangelog dpkg-checkbuilddeps dpkg-source dh \
  dh_auto_install dh_strip lintian git; do
  printf '#!/bin/sh\necho %s >>"%s/used"\nexit 1\n' "$tool" "$work" >"$work/shims/$tool"
  chmod +x "$work/shims/$tool"
done
export PATH=$work/shims:$PATH

# Others' files and folders, which must stay as they were.
root=$work/root
mkdir -p "$root/usr/local/bin" "$root/usr/local/share/doc/other" "$root/usr/lib/debug/.build-id/00"
echo other >"$root/usr/local/bin/other"
echo other >"$root/usr/local/share/doc/other/README"
echo other >"$root/usr/lib/debug/.build-id/00/other.debug"
snapshot() { (cd "$root" && find . -printf '%p %y %m %s\n' | sort); }
before=$(snapshot)
record=$work/record/install_manifest.txt
mkdir "$work/record"

"$source_dir/packaging/install" "$build_dir" "$root" /usr/local "$record" >"$work/log" || { cat "$work/log"; exit 1; }
build_id=$(readelf -nW "$program" | sed -n 's/.*Build ID: *\([0-9a-f]*\)$/\1/p')
debug_file=usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
# what | the files expected, but for the others' ones
installs=(
  "install PREFIX=/usr/local|usr/local/bin/gcdlcm usr/local/bin/gcdlcm-symbolize usr/local/share/doc/gcdlcm/README.md usr/local/share/doc/gcdlcm/behaviour.md usr/local/share/doc/gcdlcm/copyright usr/local/share/man/man1/gcdlcm-symbolize.1 usr/local/share/man/man1/gcdlcm.1"
  "install-strip PREFIX=/usr|usr/bin/gcdlcm usr/bin/gcdlcm-symbolize $debug_file usr/share/doc/gcdlcm/README.md usr/share/doc/gcdlcm/behaviour.md usr/share/doc/gcdlcm/copyright usr/share/man/man1/gcdlcm-symbolize.1 usr/share/man/man1/gcdlcm.1"
)
expected=${installs[0]#*|}
[[ $(cd "$root" && find usr/local ! -type d ! -name other ! -path '*/other/*' | sort | xargs) == "$expected" ]] ||
  fail "make install: installed $(cd "$root" && find usr/local ! -type d | sort | xargs)"
cmp -s "$program" "$root/usr/local/bin/gcdlcm" || fail "make install: the program is not the build's own"
cmp -s "$source_dir/LICENSE" "$root/usr/local/share/doc/gcdlcm/copyright" || fail "make install: the copyright is not LICENSE"
[[ -x $root/usr/local/bin/gcdlcm-symbolize ]] || fail "make install: the symbolizer is not executable"

"$source_dir/packaging/install" --strip "$build_dir" "$root" /usr "$record" >"$work/log" || { cat "$work/log"; exit 1; }
expected=${installs[1]#*|}
[[ $(cd "$root" && find usr ! -type d ! -path 'usr/local/*' ! -name other.debug | sort | xargs) == "$expected" ]] ||
  fail "make install-strip: installed $(cd "$root" && find usr ! -type d ! -path 'usr/local/*' | sort | xargs)"
readelf -SW "$root/usr/bin/gcdlcm" | grep -qE '\.(debug_|symtab)' && fail "make install-strip: the program is not stripped"
[[ $(readelf -nW "$root/usr/bin/gcdlcm") == *"Build ID: $build_id"* ]] || fail "make install-strip: the program lost its build-id"
[[ $(stat -c %a "$root/$debug_file") == 644 ]] || fail "make install-strip: the debug file's mode is $(stat -c %a "$root/$debug_file")"
printf '0\n0\n' | "$root/usr/bin/gcdlcm" 2>"$work/report" >/dev/null
"$root/usr/bin/gcdlcm-symbolize" <"$work/report" >"$work/symbolized" 2>&1
cat "$work/symbolized"
grep -q 'CalculatorMain at calculator/' "$work/symbolized" ||
  fail "make install-strip: the installed symbolizer does not resolve a report of the installed program"

[[ -e $work/used ]] && fail "a packaging tool was run: $(sort -u "$work/used" | xargs)"
if [[ $(id -u) -eq 0 ]]; then
  # As sudo make install writes it in a user's tree: the record goes to the folder's owner.
  chown nobody "$work/record"
  "$source_dir/packaging/install" "$build_dir" "$root" /usr/local "$record" >/dev/null || fail "a third install failed"
  [[ $(stat -c %U "$record") == nobody ]] || fail "the record written as root belongs to $(stat -c %U "$record")"
fi

# The record lies outside the build folder, so uninstalling needs no build, only make (a make of
# its own, not one of the caller's jobs).
for prefix in /usr/local /usr; do
  env -u MAKEFLAGS -u MFLAGS make -s -C "$source_dir" uninstall BUILD="$work/no-build" DESTDIR="$root" PREFIX="$prefix" \
    INSTALL_RECORD="$record" >"$work/log" || { cat "$work/log"; fail "make uninstall PREFIX=$prefix failed"; }
done
[[ $(snapshot) == "$before" ]] || fail "make uninstall did not leave DESTDIR as it was:
$(diff <(echo "$before") <(snapshot))"
[[ -e $record ]] && fail "the record outlives the installs it lists"
env -u MAKEFLAGS -u MFLAGS make -s -C "$source_dir" uninstall DESTDIR="$root" PREFIX=/usr INSTALL_RECORD="$record" >/dev/null 2>&1 &&
  fail "make uninstall of nothing installed says it did"
finish

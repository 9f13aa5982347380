#!/usr/bin/env bash
# The install rules, as `make install`, `make install-strip` and `make uninstall` run them, with
# no packaging tool on PATH: the program, the symbolizer, the manual pages and the documents go
# under DESTDIR/PREFIX and nothing of Debian's; stripped, the program's debug file goes under
# lib/debug/.build-id, where the installed symbolizer finds it; the record of both installs lies
# outside the build folder, and uninstalling them leaves DESTDIR as it was, others' files and
# folders included. Run as root, the record goes to the owner of the folder it lies in.
# Through make, in a copy of the tree: root builds as the tree's owner; PREFIX and DESTDIR are
# taken as paths, whatever they hold; GNU's prefix is taken, its folder names refused; and
# uninstalling removes nothing outside DESTDIR/PREFIX, whatever the record says.
#   install_test.sh SOURCE BUILD PROGRAM
# shellcheck disable=SC2016 # the paths given to make hold what a shell would expand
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

# make's own part, in a copy of the tree that is a user's own (nobody's, when this runs as root,
# as under sudo): root's make builds and runs the program as the tree's owner and installs as
# root, and leaves nothing of root's in the tree.
tree=$work/tree owner=$(id -un)
mkdir "$tree"
tar -C "$source_dir" --exclude=./.git --exclude=./build --exclude='./build-*' --exclude=./install_manifest.txt -cf - . |
  tar -C "$tree" -xf -
if [[ $(id -u) -eq 0 ]]; then
  chmod a+rx "$work"
  chown -R nobody:nogroup "$tree"
  owner=nobody
fi
tree_make() { env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s -C "$tree" "$@"; }
dialogue=$(printf '12\n18\n\n' | tree_make run 2>"$work/log") || { cat "$work/log"; fail "make run in a copy of the tree failed"; }
[[ $dialogue == *$'\n la: 36' ]] || fail "make run in a copy of the tree gave: $dialogue"

# PREFIX and DESTDIR are paths, whatever they hold: make install puts the program at WHERE under
# DESTDIR and make uninstall takes away every file and WHERE itself; or, WHERE being "refused", make install
# stops with a message naming PREFIX and installs nothing. None of the commands in them runs.
#   install_row WHERE MAKE-ARGUMENT...
dest=$work/dest
install_row() {
  local where=$1 name="make install ${*:2}"
  name=${name//$'\n'/\\n} name=${name//$'\t'/\\t}
  shift
  tree_make install DESTDIR="$dest" "$@" >"$work/log" 2>&1
  local status=$?
  if [[ $where == refused ]]; then
    if ((status == 0)) || ! grep -q PREFIX "$work/log"; then fail "$name" "was not refused: $(cat "$work/log")"; fi
    [[ -z $(find "$dest" -mindepth 1 2>/dev/null) ]] || fail "$name" "installed $(find "$dest" -mindepth 1)"
  else
    ((status == 0)) || { cat "$work/log"; fail "$name" "status $status"; }
    [[ -x $dest$where/bin/gcdlcm ]] || fail "$name" "put no program at $dest$where/bin: $(find "$dest" -name gcdlcm)"
    tree_make uninstall DESTDIR="$dest" "$@" >"$work/log" 2>&1 || { cat "$work/log"; fail "$name" "make uninstall failed"; }
    [[ -z $(find "$dest" ! -type d) && ! -e $dest$where ]] || fail "$name" "make uninstall left $(find "$dest" -mindepth 1)"
  fi
  [[ -z $(find "$tree" -maxdepth 1 -name 'ran*') ]] || fail "$name" "ran a command that it holds"
  rm -rf "$dest" "$tree"/ran*
}
install_row '/opt/`touch ran`z' 'PREFIX=/opt/`touch ran`z'
install_row '/opt/x$(touch ran)y' 'PREFIX=/opt/x$(touch ran)y'
install_row "/opt/it's" "PREFIX=/opt/it's"
install_row '/opt/a"b c' 'PREFIX=/opt/a"b c'
install_row '/opt/$HOME' 'PREFIX=/opt/$HOME'
install_row '/`touch ran`/usr/local' "DESTDIR=$dest/\`touch ran\`"
install_row refused $'PREFIX=/opt/a\nline'
install_row refused $'PREFIX=/opt/a\ttab'
# The GNU Coding Standards' prefix is PREFIX; their folders under it are refused.
install_row /opt/g prefix=/opt/g
install_row /opt/g prefix=/opt/g PREFIX=/opt/g
install_row refused prefix=/opt/g PREFIX=/opt/h
install_row refused bindir=/opt/b
install_row refused mandir=/opt/m docdir=/opt/d
tree_make uninstall DESTDIR="$dest" mandir=/opt/m >"$work/log" 2>&1 || grep -q PREFIX "$work/log" ||
  fail "make uninstall mandir=/opt/m was not refused: $(cat "$work/log")"

# make uninstall removes only what lies under DESTDIR/PREFIX, and the folders above it in
# DESTDIR, whatever the record says: a record with lines added that name another folder's file
# and folder, through .. too, and a neighbour whose name begins with PREFIX's.
tree_make install DESTDIR="$dest" >"$work/log" 2>&1 || { cat "$work/log"; fail "make install DESTDIR=$dest failed"; }
mkdir -p "$work/other/empty" "$dest/usr/local2"
echo other >"$work/other/file"
echo other >"$work/other/second"
key=$dest/usr/local
for line in "file|$work/other/file" "folder|$work/other/empty" "folder|$work/other" \
  "file|$dest/usr/local/../../../other/second" "folder|$dest/usr/local2" "folder|$dest"; do
  printf '%s\t%s\t%s\n' "$key" "${line%%|*}" "${line#*|}" >>"$tree/install_manifest.txt"
done
tree_make uninstall DESTDIR="$dest" >"$work/log" 2>&1 && fail "make uninstall of a record that names others' files says nothing"
for kept in "$work/other/file" "$work/other/second" "$work/other/empty" "$dest/usr/local2"; do
  [[ -e $kept ]] || fail "make uninstall removed $kept, which its record named"
  grep -qF "${kept#"$work/"}" "$work/log" || fail "make uninstall did not say that it left $kept"
done
left=$(find "$dest" -mindepth 1 -printf '%P\n' | sort | paste -sd ' ')
[[ $left == "usr usr/local2" ]] || fail "make uninstall left $left"

owned=$(find "$tree" ! -user "$owner")
[[ -z $owned ]] || fail "root's make left in the owner's tree: $owned"
finish

#!/usr/bin/env bash
# What each make target asks of tools/require, read from debian/control's Build-Depends: a tree
# whose every profile needs a package of its own that no archive has, beside needs that this
# machine meets and misses by version, by a package's name and by what a package provides, in a
# folder whose name holds a space and a quote; tools/require run there by a user other than
# root names all that is missing, as dpkg-checkbuilddeps does, and prints the one command that
# installs it, which run as printed (with a sudo and an apt-get that only say what they were
# given) hands apt-get the tree and the target's profiles. `make` must not ask for what only the
# tests need, nor `make bench` for the tests' tools; the install itself is the fresh machine's
# check (make check-fresh). make's goals on a machine without dpkg-dev and cmake say that message
# and nothing before it. Without dpkg, the commands that building runs are what is looked for.
#   require_test.sh SOURCE BUILD [PROGRAM]
set -uo pipefail
source_dir=$1
# shellcheck source-path=SCRIPTDIR source=test_kit.sh
source "$(dirname "$0")/test_kit.sh"
need dpkg-query setpriv

tree="$work/a tree's place"
mkdir -p "$tree/tools" "$tree/debian" "$work/bin"
cp "$source_dir/tools/require" "$tree/tools/"
# Met by every Debian machine: dpkg itself, and bash at any version below 99.
needs='bash (<< 99), dpkg, gcdlcm-need-build, coreutils (>= 99) | gcdlcm-need-either, bash (>= 99) <!nocheck>, gcdlcm-need-tests <!nocheck>, gcdlcm-need-test <pkg.gcdlcm.test>, gcdlcm-need-check <pkg.gcdlcm.check>, gcdlcm-need-bench <pkg.gcdlcm.bench>, gcdlcm-need-test-or-bench <pkg.gcdlcm.test> <pkg.gcdlcm.bench>'
# A package's Provides, where a debhelper is installed to provide one.
dpkg-query -W -f '${db:Status-Abbrev}' debhelper 2>/dev/null | grep -q '^ii' && needs+=', debhelper-compat (= 13)'
sed "/^Build-Depends:/,/^[^ B]/{/^ /d; s/^Build-Depends:.*/Build-Depends: $needs/}" \
  "$source_dir/debian/control" >"$tree/debian/control"
# sudo and apt-get as the printed command meets them: each says what it was given, word by word.
# shellcheck disable=SC2016 # the stand-ins' own shell expands them
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
# shellcheck disable=SC2016
printf '#!/bin/sh\nfor word; do printf "[%%s]" "$word"; done; echo\n' >"$work/bin/apt-get"
chmod +x "$work/bin/sudo" "$work/bin/apt-get"
chmod -R a+rX "$work"
as_user=()
[[ $(id -u) -eq 0 ]] && as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)

build_needs='gcdlcm-need-build coreutils (>= 99) | gcdlcm-need-either'
test_needs="$build_needs bash (>= 99) gcdlcm-need-tests"
# target ; what it reports missing, in the control file's order ; the build profiles it installs with
targets=(
  "build;$build_needs;nocheck"
  "package;$test_needs;"
  "test;$test_needs gcdlcm-need-test gcdlcm-need-test-or-bench;pkg.gcdlcm.test"
  "check;$test_needs gcdlcm-need-test gcdlcm-need-check gcdlcm-need-test-or-bench;pkg.gcdlcm.test,pkg.gcdlcm.check"
  "bench;$build_needs gcdlcm-need-bench gcdlcm-need-test-or-bench;nocheck,pkg.gcdlcm.bench"
)
declare -A messages=()
for target in "${targets[@]}"; do
  IFS=';' read -r name missing profiles <<<"$target"
  message=$("${as_user[@]}" "$tree/tools/require" "$name" 2>&1)
  status=$?
  messages[$name]=$message
  echo "--- tools/require $name: status $status"
  echo "$message"
  [[ $status == 1 ]] || fail "$name" "status $status, expected 1"
  [[ $(head -n 1 <<<"$message") == "gcdlcm: missing $missing; install them as root, for example with:" ]] ||
    fail "$name" "does not name all of $missing, and only that"
  if command -v dpkg-checkbuilddeps >/dev/null; then
    checked=$(dpkg-checkbuilddeps ${profiles:+-P "$profiles"} "$tree/debian/control" 2>&1)
    [[ ${checked##*: } == "$missing" ]] || fail "$name" "dpkg-checkbuilddeps finds ${checked##*: } unmet"
  fi
  command=$(sed -n 2p <<<"$message")
  [[ $command == "  sudo sh -c '"* ]] || fail "$name" "prints no sudo command"
  ran=$(PATH=$work/bin:$PATH sh -c "$command" 2>&1)
  [[ $ran == "[update]"$'\n'"[build-dep][-y][--no-install-recommends]${profiles:+[-P][$profiles]}[$tree/]" ]] ||
    fail "$name" "the printed command, run, gives apt-get: $ran"
done

# The first words of make on a new machine, which has no dpkg-dev and no cmake: the message of
# tools/require for what the goal needs, before anything else, and after it only make's own line
# for the recipe that stopped.
cp -r "$source_dir/Makefile" "$source_dir/mk" "$tree/"
cp "$source_dir/debian/changelog" "$tree/debian/"
declare -A not_there=()
while IFS= read -r file; do
  [[ $file == */bin/* ]] && not_there[${file##*/}]=1
done < <(dpkg -L dpkg-dev cmake 2>/dev/null)
mkdir "$work/fresh"
for tool in /usr/bin/* /usr/sbin/*; do
  [[ -n ${not_there[${tool##*/}]-} || -e $work/fresh/${tool##*/} ]] || ln -s "$tool" "$work/fresh/"
done
# goal ; the target of tools/require whose message it gives
goals=("all;build" "run;build" "test;test" "package;package" "install;build")
for goal in "${goals[@]}"; do
  IFS=';' read -r name needs <<<"$goal"
  said=$(cd "$tree" && "${as_user[@]}" env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL PATH="$work/fresh" make "$name" 2>&1)
  echo "--- make $name on a new machine:"
  echo "$said"
  [[ $(head -n 2 <<<"$said") == "${messages[$needs]}" ]] || fail "make $name" "does not begin with the message of tools/require $needs"
  extra=$(tail -n +3 <<<"$said" | grep -vE '^make(\[[0-9]+\])?: \*\*\* \[[^]]*\] Error [0-9]+$')
  [[ -z $extra ]] || fail "make $name" "says more than the message: $extra"
done

# With no dpkg on PATH, nothing but the commands that building runs.
mkdir "$work/nodpkg"
for tool in bash cmake make c++ readelf objcopy dirname awk; do
  [[ -x $(command -v "$tool") ]] && ln -s "$(command -v "$tool")" "$work/nodpkg/$tool"
done
message=$(PATH=$work/nodpkg "$tree/tools/require" build 2>&1) || fail "without dpkg" "build refused: $message"
rm "$work/nodpkg/cmake"
message=$(PATH=$work/nodpkg "$tree/tools/require" build 2>&1)
[[ $? == 1 && $message == "gcdlcm: missing cmake;"* ]] || fail "without dpkg" "no cmake is '$message'"
finish

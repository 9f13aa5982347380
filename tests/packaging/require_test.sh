#!/usr/bin/env bash
# What each make target asks of tools/require, read from debian/control's Build-Depends: a tree
# whose every profile needs a package of its own that no archive has, and tools/require run
# there by a user other than root, who is told the one command that installs what is missing.
# `make` must not ask for what only the tests need, nor `make bench` for the tests' tools; the
# install itself is the fresh machine's check (make check-fresh).
#   require_test.sh SOURCE BUILD [PROGRAM]
set -uo pipefail
source_dir=$1
# shellcheck source-path=SCRIPTDIR source=test_kit.sh
source "$(dirname "$0")/test_kit.sh"
need dpkg-checkbuilddeps setpriv

tree=$work/tree
mkdir -p "$tree/tools" "$tree/debian"
cp "$source_dir/tools/require" "$tree/tools/"
sed '/^Build-Depends:/,/^[^ B]/{/^ /d; s/^Build-Depends:.*/Build-Depends: debhelper-compat (= 13), gcdlcm-need-test <!nocheck>, gcdlcm-need-check <pkg.gcdlcm.check>, gcdlcm-need-bench <pkg.gcdlcm.bench>/}' \
  "$source_dir/debian/control" >"$tree/debian/control"
chmod -R a+rX "$work"
as_user=()
[[ $(id -u) -eq 0 ]] && as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)

# target | what it reports missing | the build profiles of the command it prints
targets=(
  "build||"
  "test|gcdlcm-need-test|"
  "package|gcdlcm-need-test|"
  "check|gcdlcm-need-test gcdlcm-need-check|-P pkg.gcdlcm.check "
  "bench|gcdlcm-need-bench|-P nocheck,pkg.gcdlcm.bench "
)
for target in "${targets[@]}"; do
  IFS='|' read -r name missing profiles <<<"$target"
  message=$("${as_user[@]}" "$tree/tools/require" "$name" 2>&1)
  status=$?
  echo "--- tools/require $name: status $status"
  echo "$message"
  if [[ -z $missing ]]; then
    [[ $status == 0 && -z $message ]] || fail "$name" "asks for what only the tests need"
    continue
  fi
  [[ $status == 1 ]] || fail "$name" "status $status, expected 1"
  them=them
  [[ $missing == *' '* ]] || them=it
  [[ $message == "gcdlcm: missing $missing; install $them as root"* ]] || fail "$name" "does not name $missing alone"
  [[ $message == *"sudo sh -c 'apt-get update && apt-get build-dep -y --no-install-recommends $profiles$tree/'" ]] ||
    fail "$name" "does not print the build-dep command with ${profiles:-no profile}"
done
finish

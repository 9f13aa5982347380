#!/usr/bin/env bash
# A report of the installed program resolves on the installed system: both packages that
# debhelper built (packaging.package) unpacked into a scratch root, the installed gcdlcm run into run-time error 200, and the installed
# gcdlcm-symbolize finds the installed debug file by the program's build-id.
#   installed_report_test.sh SOURCE BUILD [PROGRAM]
set -uo pipefail
source_dir=$1 build_dir=$2
# shellcheck source-path=SCRIPTDIR source=test_kit.sh
source "$(dirname "$0")/test_kit.sh"
need dpkg-deb dpkg-parsechangelog addr2line readelf

version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
root=$work/root
for deb in "$build_dir"/{gcdlcm,gcdlcm-dbgsym}_"${version}"_amd64.deb; do dpkg-deb -x "$deb" "$root" || exit 1; done
printf '0\n0\n' | "$root/usr/bin/gcdlcm" >/dev/null 2>"$work/report"
status=$?
[[ $status == 200 ]] || fail run "exit status $status, expected 200"
debug_file=$(echo "$root"/usr/lib/debug/.build-id/*/*.debug)

# way | the symbolizer's options
ways=(
  "beside the installation|"
  "debug folder named|-d $root/usr/lib/debug -e $root/usr/bin/gcdlcm"
  "debug file named|-e $debug_file"
)
for way in "${ways[@]}"; do
  IFS='|' read -r name options <<<"$way"
  # shellcheck disable=SC2086 # the options are words
  "$root/usr/bin/gcdlcm-symbolize" $options <"$work/report" >"$work/symbolized" 2>&1 ||
    fail "$name" "exit status $?"
  echo "--- $name"
  cat "$work/symbolized"
  # The error's own place is in CalculatorMain, the routine the division was merged into; which
  # source line the compiler credits it to, the call's or the inlined division's, is its own.
  [[ $(sed -n 1p "$work/symbolized") =~ (  |inlined\ into\ )CalculatorMain\ at\ calculator/[a-z_]+\.(cpp|h):[0-9]+$ ]] ||
    fail "$name" "the error's address is not resolved to CalculatorMain and its source line"
  [[ $(tail -n 2 "$work/symbolized" | head -n 1) == *"  _start" ]] ||
    fail "$name" "the walk does not end in _start"
done

# Without the debug package the symbolizer says what to install.
mkdir "$work/empty"
message=$("$root/usr/bin/gcdlcm-symbolize" -d "$work/empty" <"$work/report" 2>&1)
status=$?
[[ $status == 1 && $message == *"install gcdlcm-dbgsym"* ]] ||
  fail "no debug file" "status $status, message '$message'"

finish

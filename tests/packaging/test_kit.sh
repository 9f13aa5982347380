# shellcheck shell=bash
# What every packaging test begins with, sourced after its arguments are read:
#   need TOOL...      ends the test as skipped (77) when a tool is missing
#   fail WHAT...      counts a failure and says what failed
#   finish            ends the test, passed when nothing failed
# and $work, a scratch folder removed at exit. The tools' own words are read, in no translation.
need() {
  local tool
  for tool; do
    command -v "$tool" >/dev/null || { echo "$tool missing (tools/require test installs it)"; exit 77; }
  done
}
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
finish() { exit $((failures > 0)); }
export LC_ALL=C
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

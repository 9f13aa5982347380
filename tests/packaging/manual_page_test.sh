#!/usr/bin/env bash
# The manual pages render without a single warning, speak only of what is installed, and list
# every exit status the program can end with; the symbolizer's page fits 80 columns.
#   manual_page_test.sh SOURCE BUILD PROGRAM
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=test_kit.sh
source "$(dirname "$0")/test_kit.sh"
need groff
for page in "$1/gcdlcm.1" "$1/gcdlcm-symbolize.1"; do
  warnings=$(groff -ww -z -man "$page" 2>&1)
  [[ -z $warnings ]] || fail "$warnings"
  # An installed user has no source tree: no build/gcdlcm, no tools/symbolize.
  grep -nE '(^|[^a-z])(build|tools)/' "$page" && fail "${page##*/} names a file of the source tree"
  grep -q '^\.SH COPYRIGHT' "$page" || fail "${page##*/} does not give the licence"
done
# As man shows it at 80 columns (man-db sets the line length two columns less, for the margin),
# not a line of the symbolizer's page is wider, examples and all.
page=$1/gcdlcm-symbolize.1
groff -man -Tutf8 -rLL=78n -rLT=78n -P-cbou "$page" 2>/dev/null |
  awk -v page="${page##*/}" 'length > 80 { print "FAIL: " page " at 80 columns, a line of " length ": " $0; bad = 1 }
    END { exit bad }' || failures=$((failures + 1))
for status in 0 2 3 4 5 6 101 103 104 105 106 200 201 205 206 207 216 217 218; do
  grep -qE "^\.B .*\<$status\>" "$1/gcdlcm.1" || fail "exit status $status not listed"
done
finish

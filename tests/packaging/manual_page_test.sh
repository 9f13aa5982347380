#!/usr/bin/env bash
# The manual pages render without a single warning and speak only of what is installed; both
# fit 80 columns. That gcdlcm.1 lists every exit status, those of console/run_time_errors.h and
# no other, is layout.copies' to check (tests/layout/check_copies.sh), with the other documents.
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
# As man shows them at 80 columns (man-db sets the line length two columns less, for the margin),
# not a line of either page is wider, examples and all; counted in ASCII, where each column is a
# byte, since awk may count the bytes of a UTF-8 bullet or hyphen.
for page in "$1/gcdlcm.1" "$1/gcdlcm-symbolize.1"; do
  groff -man -Tascii -rLL=78n -rLT=78n -P-cbou "$page" 2>/dev/null |
    awk -v page="${page##*/}" 'length > 80 { print "FAIL: " page " at 80 columns, a line of " length ": " $0; bad = 1 }
      END { exit bad }' || failures=$((failures + 1))
done
finish

#!/usr/bin/env bash
# The manual page renders without a single warning.
#   manual_page_test.sh SOURCE BUILD PROGRAM
set -uo pipefail
command -v groff >/dev/null || { echo "groff missing"; exit 77; }
warnings=$(groff -ww -z -man "$1/gcdlcm.1" 2>&1)
[[ -z $warnings ]] || { echo "$warnings"; exit 1; }
# Every exit status the program can end with is explained there.
for status in 0 2 3 4 5 6 101 103 104 105 106 200 201 205 206 207 216 217 218; do
  grep -qE "^\.B .*\<$status\>" "$1/gcdlcm.1" || { echo "exit status $status not listed"; exit 1; }
done

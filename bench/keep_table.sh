#!/usr/bin/env bash
# Puts the table of the last `make bench`, BUILD/bench/table.md, into bench/README.md in place of
# the one there, between the README's table markers.
#
#   bench/keep_table.sh BUILD
set -euo pipefail

build=${1:?usage: bench/keep_table.sh BUILD}
here=$(cd "$(dirname "$0")" && pwd)
table=$build/bench/table.md
if [[ ! -f $table ]]; then
  echo "bench: no $table yet; make bench makes it" >&2
  exit 1
fi
doc=$here/README.md
begin='<!-- table: begin -->' end='<!-- table: end -->'
{
  sed "/^$begin\$/q" "$doc"
  echo
  cat "$table"
  echo
  sed -n "/^$end\$/,\$p" "$doc"
} >"$build/bench/README.md"
mv "$build/bench/README.md" "$doc"
echo "bench: $table is now the table of bench/README.md" >&2

#!/usr/bin/env bash
# Builds the tree twice, in two folders of different names and depths, and compares the
# programs byte for byte: the built one (with its debug information) and the installed one.
#   tests/packaging/check_reproducible.sh [SOURCE]
set -euo pipefail

source_dir=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

copy_tree() { # the files git knows of or would take, as they are in the work tree
  mkdir -p "$2"
  (cd "$1" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [[ -e $file ]] && printf '%s\0' "$file"; done |
    tar --null -T - -cf -) | tar -xf - -C "$2"
}

trees=("$work/a/gcdlcm" "$work/other/deeper/folder/src")
for tree in "${trees[@]}"; do
  copy_tree "$source_dir" "$tree"
  cmake -S "$tree" -B "$tree/build" -DGCDLCM_TESTS=OFF >/dev/null
  cmake --build "$tree/build" --target gcdlcm -j "$(nproc)" >/dev/null
  DESTDIR="$tree/root" cmake --install "$tree/build" --prefix /usr --strip >/dev/null
done

status=0
for file in build/gcdlcm root/usr/bin/gcdlcm; do
  if cmp -s "${trees[0]}/$file" "${trees[1]}/$file"; then
    echo "reproducible: $file"
  else
    echo "NOT reproducible: $file differs between two folders" >&2
    status=1
  fi
done
# No folder of either build may be named inside.
for tree in "${trees[@]}"; do
  if grep -qaF "$work" "$tree/build/gcdlcm"; then
    echo "NOT reproducible: build/gcdlcm names its build folder $tree" >&2
    status=1
  fi
done
exit "$status"

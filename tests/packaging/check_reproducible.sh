#!/usr/bin/env bash
# Builds the tree twice, in two folders of different names and depths, at different times, under
# different umasks and time zones, and compares byte for byte the program (with its debug
# information), the installed files and the two Debian packages.
#   tests/packaging/check_reproducible.sh [SOURCE]
set -euo pipefail

source_dir=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Both builds are of the same commit, whose time dates every file; the copies have no history.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct)}
export SOURCE_DATE_EPOCH

copy_tree() { # the files git knows of or would take, as they are in the work tree
  mkdir -p "$2"
  (cd "$1" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [[ -e $file ]] && printf '%s\0' "$file"; done |
    tar --null -T - -cf -) | tar -xf - -C "$2"
}

# tree | umask | time zone | age of the copied files
builds=(
  "$work/a/gcdlcm|022|UTC|now"
  "$work/other/deeper/folder/src|077|Asia/Ho_Chi_Minh|3 days ago"
)
trees=()
for build in "${builds[@]}"; do
  IFS='|' read -r tree mask zone age <<<"$build"
  trees+=("$tree")
  copy_tree "$source_dir" "$tree"
  find "$tree" -exec touch -h -d "$age" {} +
  (
    umask "$mask"
    export TZ=$zone
    cmake -S "$tree" -B "$tree/build" -DGCDLCM_TESTS=OFF >/dev/null
    cmake --build "$tree/build" --target gcdlcm -j "$(nproc)" >/dev/null
    "$tree/packaging/install" "$tree/build" "$tree/root" /usr "$tree/manifest" >/dev/null
    "$tree/packaging/build-debs" "$tree/build" "$tree/package" >/dev/null
  )
done

status=0
mapfile -t files < <(echo build/gcdlcm; cd "${trees[0]}" && find root package -type f | sort)
for file in "${files[@]}"; do
  if cmp -s "${trees[0]}/$file" "${trees[1]}/$file"; then
    echo "reproducible: $file"
  else
    echo "NOT reproducible: $file differs between two builds" >&2
    status=1
  fi
done
[[ $(cd "${trees[0]}" && find root package | sort) == $(cd "${trees[1]}" && find root package | sort) ]] ||
  { echo "NOT reproducible: the two builds made different files" >&2; status=1; }
# Every date inside a package is the commit's: the archive members' (the first header's mtime
# field) and every file's, so a build at another time cannot differ.
for deb in "${trees[0]}"/package/*.deb; do
  [[ $(head -c 36 "$deb" | tail -c 12) == "$SOURCE_DATE_EPOCH"* ]] ||
    { echo "NOT reproducible: $deb is dated by the build, not the commit" >&2; status=1; }
  dates=$(dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -tv --full-time | awk '{ print $4, $5 }' | sort -u)
  [[ $dates == "$(date -u -d "@$SOURCE_DATE_EPOCH" '+%F %T')" ]] ||
    { echo "NOT reproducible: files in $deb dated $dates" >&2; status=1; }
done
# No folder of either build may be named inside, nor in the debug file's compressed sections.
for tree in "${trees[@]}"; do
  for file in "$tree/build/gcdlcm" "$tree"/root/usr/lib/debug/.build-id/*/*.debug; do
    objcopy --decompress-debug-sections "$file" "$work/plain"
    if grep -qaF "$work" "$work/plain"; then
      echo "NOT reproducible: $file names its build folder" >&2
      status=1
    fi
  done
done
exit "$status"

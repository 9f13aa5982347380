#!/usr/bin/env bash
# A make target of this tree as a user of another Debian release meets it: the tree's files, as
# they are here, copied into a fresh build root of RELEASE (tests/packaging/debian_root.sh),
# `make TARGET` run there as root with no environment of this machine and no standard input, so
# that the release's own compiler builds the program and tools/require installs from the
# release's archive what the target needs. All it prints is kept in
# BUILD/release-RELEASE-TARGET.log, and the build folder's bench/ (the bench's table) is brought
# back beside it, as BUILD/release-RELEASE-bench/.
#   release_make.sh BUILD RELEASE TARGET [MAKE ARGUMENTS...]
set -euo pipefail
build=$(mkdir -p "$1" && cd "$1" && pwd)
usage='usage: release_make.sh BUILD RELEASE TARGET [MAKE ARGUMENTS...]'
release=${2:?$usage}
target=${3:?$usage}
shift 3
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
log=$build/release-$release-$target.log
kept=$build/release-$release-bench
rm -rf "$kept"
session="cd /root/gcdlcm && make $(printf '%q ' "$target" "$@") </dev/null"
echo "release: make $target on a fresh $release root (its log: $log)" >&2
# shellcheck disable=SC2016 # the root's own shell expands them
"$(dirname "$0")/debian_root.sh" "$build" "$release" run build bash -c '
  set -e
  mkdir "$ROOT/root/gcdlcm"
  git -C "$0" ls-files -z | (cd "$0" && tar --null -T - -cf -) | tar -C "$ROOT/root/gcdlcm" -xf -
  set +e
  chroot "$ROOT" g++ --version | head -n 1
  chroot "$ROOT" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root bash -c "$1"
  status=$?
  [ -d "$ROOT/root/gcdlcm/build/bench" ] && cp -r "$ROOT/root/gcdlcm/build/bench" "$2"
  exit $status' "$source_dir" "$session" "$kept" >"$log" 2>&1 ||
  { tail -n 40 "$log"; echo "release: make $target failed on $release; all of it in $log" >&2; exit 1; }

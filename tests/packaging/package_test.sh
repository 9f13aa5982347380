#!/usr/bin/env bash
# `make package`'s build: dpkg-buildpackage makes the source package and both Debian packages in
# the build folder, where the other packaging tests take them from, and leaves nothing of its
# own in the source tree.
#   package_test.sh SOURCE BUILD [PROGRAM]
set -uo pipefail
source_dir=$1 build_dir=$2
# shellcheck source-path=SCRIPTDIR source=test_kit.sh
source "$(dirname "$0")/test_kit.sh"
need dpkg-buildpackage dh

changes=$("$source_dir/packaging/package" "$build_dir") || exit 1
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
debug_package=$(cd "$build_dir" && echo "gcdlcm-dbgsym_${version}"_amd64.*deb)
for file in "gcdlcm_$version.dsc" "gcdlcm_$version.tar.xz" "gcdlcm_${version}_amd64.deb" \
  "$debug_package" "gcdlcm_${version}_amd64.buildinfo"; do
  [[ -s $build_dir/$file ]] || fail "no $file"
  grep -qF " $file" "$changes" || fail "$file is not in ${changes##*/}"
done
# The source package holds every file of the tree (dpkg-source leaves out only git's own), so
# that a file dropped by a pattern of debian/source/options is seen. Only git knows which files
# are the tree's; a tree without it (the source package unpacked) is the source package already.
if command -v git >/dev/null && git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
  (cd "$source_dir" && git ls-files --cached --others --exclude-standard |
    while IFS= read -r file; do [[ -f $file ]] && echo "$file"; done | grep -vxF .gitignore | sort) >"$work/tree"
  tar -tJf "$build_dir/gcdlcm_$version.tar.xz" | sed -n 's|^[^/]*/||; /[^/]$/p' | sort >"$work/source"
  missing=$(comm -23 "$work/tree" "$work/source")
  [[ -z $missing ]] || fail "the source package lacks ${missing//$'\n'/ }"
else
  echo "no git work tree: the source package's files are not compared with git's list"
fi
# What debhelper and dpkg-buildpackage leave in the tree they build in.
for left in debian/.debhelper debian/gcdlcm debian/gcdlcm-dbgsym debian/tmp debian/files \
  debian/debhelper-build-stamp debian/gcdlcm.substvars debian/gcdlcm.debhelper.log obj-x86_64-linux-gnu; do
  [[ -e $source_dir/$left ]] && fail "the build left $left in the source tree"
done
finish

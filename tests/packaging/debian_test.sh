#!/usr/bin/env bash
# The package and the build tell one version: debian/changelog's newest entry, the project()
# version that CMake builds with, and the version and date in both manual pages' .TH lines, which
# are those of that entry. debian/copyright carries the licence of LICENSE, word for word.
#   debian_test.sh SOURCE BUILD [PROGRAM]
set -uo pipefail
source_dir=$1 build_dir=$2
# shellcheck source-path=SCRIPTDIR source=test_kit.sh
source "$(dirname "$0")/test_kit.sh"
need dpkg-parsechangelog

changelog=$source_dir/debian/changelog
version=$(dpkg-parsechangelog -l "$changelog" -S Version)
date=$(date -u -d "$(dpkg-parsechangelog -l "$changelog" -S Date)" +%F)
built=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
echo "debian/changelog: $version of $date; CMake: $built"
[[ $built == "$version" ]] || fail "CMake builds version $built, debian/changelog's is $version"
for page in gcdlcm gcdlcm-symbolize; do
  th=$(head -n 1 "$source_dir/$page.1")
  echo "$page.1: $th"
  [[ $th == ".TH ${page^^} 1 $date \"gcdlcm $version\" \"User Commands\"" ]] ||
    fail "$page.1" "its .TH line does not give $date and gcdlcm $version"
done

# The licence text is the part of LICENSE after its copyright line; in DEP-5 each line is
# indented by a space and an empty line is a lone dot.
licence=$(sed '1,/^Copyright/d' "$source_dir/LICENSE" | sed '/./,$!d')
grep -qxF "Copyright: $(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")" "$source_dir/debian/copyright" ||
  fail copyright "debian/copyright does not name the holder that LICENSE names"
copied=$(awk '/^License: Expat$/ && ++seen == 2 { inside = 1; next } inside && /^ / { print }' "$source_dir/debian/copyright" |
  sed 's/^ //; s/^\.$//')
[[ $copied == "$licence" ]] || fail copyright "debian/copyright's Expat text is not LICENSE's"
finish

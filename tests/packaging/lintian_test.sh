#!/usr/bin/env bash
# lintian passes the source package and both Debian packages that debhelper built, checked
# together through their .changes file, with no error and no warning, and every override still
# matches the tag it was written for.
#   lintian_test.sh SOURCE BUILD [PROGRAM]
set -uo pipefail
source_dir=$1 build_dir=$2
# shellcheck source-path=SCRIPTDIR source=test_kit.sh
source "$(dirname "$0")/test_kit.sh"
need lintian dpkg-parsechangelog
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
changes=$build_dir/gcdlcm_${version}_amd64.changes
[[ -r $changes ]] || { echo "no $changes: packaging.package builds it"; exit 1; }

# Every tag down to the pedantic ones, and the overridden ones, are shown, so that an override
# that no longer matches is seen.
lintian --pedantic --display-info --show-overrides "$changes" 2>"$work/stderr" | tee "$work/tags"
grep -v 'running with root privileges' "$work/stderr"
grep -qE '^[EW]: ' "$work/tags" && fail "lintian reports the errors or warnings above"
# The override of a Standards-Version newer than bookworm's lintian knows is for that lintian alone.
grep -E '^[A-Z]: .*(unused|mismatched)-override' "$work/tags" | grep -qv ' newer-standards-version ' &&
  fail "an override matches nothing"
grep -qx 'O: gcdlcm: statically-linked-binary \[usr/bin/gcdlcm\]' "$work/tags" ||
  fail "the static program is not the tag overridden"
finish

#!/usr/bin/env bash
# lintian passes both packages with no error and no warning, and every override in the package
# still matches the tag it was written for.
#   lintian_test.sh SOURCE BUILD [PROGRAM]
set -uo pipefail
source_dir=$1 build_dir=$2
# shellcheck source-path=SCRIPTDIR source=test_kit.sh
source "$(dirname "$0")/test_kit.sh"
need lintian dpkg-deb
"$source_dir/packaging/build-debs" "$build_dir" "$work" >/dev/null || exit 1

# Info tags are shown too, so that an override that no longer matches is seen.
lintian --display-info --show-overrides "$work"/*.deb 2>"$work/stderr" | tee "$work/tags"
grep -v 'running with root privileges' "$work/stderr"
grep -qE '^[EW]: ' "$work/tags" && fail "lintian reports the errors or warnings above"
grep -qE '^[A-Z]: .*(unused|mismatched)-override' "$work/tags" && fail "an override matches nothing"
grep -qx 'O: gcdlcm: statically-linked-binary \[usr/bin/gcdlcm\]' "$work/tags" ||
  fail "the static program is not the tag overridden"
finish

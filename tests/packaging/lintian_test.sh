#!/usr/bin/env bash
# lintian passes both packages with no error and no warning, and every override in the package
# still matches the tag it was written for.
#   lintian_test.sh SOURCE BUILD [PROGRAM]
set -uo pipefail
source_dir=$1 build_dir=$2
for tool in lintian dpkg-deb; do
  command -v $tool >/dev/null || { echo "$tool missing (tools/require test installs it)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$source_dir/packaging/build-debs" "$build_dir" "$work" >/dev/null || exit 1

# Info tags are shown too, so that an override that no longer matches is seen.
lintian --display-info --show-overrides "$work"/*.deb 2>"$work/stderr" | tee "$work/tags"
grep -v 'running with root privileges' "$work/stderr"
status=0
if grep -E '^[EW]: ' "$work/tags" >/dev/null; then
  echo "FAIL: lintian reports the errors or warnings above"
  status=1
fi
if grep -E '^[A-Z]: .*(unused|mismatched)-override' "$work/tags" >/dev/null; then
  echo "FAIL: an override matches nothing"
  status=1
fi
grep -qx 'O: gcdlcm: statically-linked-binary \[usr/bin/gcdlcm\]' "$work/tags" ||
  { echo "FAIL: the static program is not the tag overridden"; status=1; }
exit "$status"

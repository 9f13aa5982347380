#!/usr/bin/env bash
# The source package as Debian's archive takes it, in a build root of RELEASE: built from the
# .dsc by a user of the root's, "builder"; that release's lintian on the .changes, with no error
# and no warning; and the packaged program the one that `make` builds from the same source
# there, by its build-id. The packages are left in BUILD/RELEASE, for autopkgtest.
#   archive_build.sh BUILD RELEASE
set -euo pipefail
build=$(mkdir -p "$1" && cd "$1" && pwd)
release=${2:?usage: archive_build.sh BUILD RELEASE}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
out=$build/$release
rm -rf "$out"
mkdir -p "$out"

# Later lintians call the restriction skip-not-installable deprecated, which the debug package's
# test needs: it is the one way for a test to run where its dependencies install and be skipped
# where they cannot, as in the archive's own test runs. Bookworm's lintian refuses an override of
# a tag it does not know, so the later ones are told here.
suppressed=testsuite-restrictions-has-deprecated-skip-not-installable
# What the builder runs in the root, in /tmp/archive, with the version as its argument.
# shellcheck disable=SC2016 # the root's own shell expands them
builder='set -e
  dpkg-source -x gcdlcm_$1.dsc source >/dev/null && cd source
  dpkg-buildpackage -us -uc >../package.log 2>&1 || { tail -n 40 ../package.log; exit 1; }
  echo "archive: $(dpkg-query -W -f "dpkg-dev \${Version}" dpkg-dev), g++ $(g++ -dumpversion), built"
  lintian --pedantic --display-info --fail-on error,warning $LINTIAN_SUPPRESS ../gcdlcm_$1_amd64.changes 2>&1 |
    sed "s/^/archive: lintian $(lintian --print-version): /"
  [ "${PIPESTATUS[0]}" -eq 0 ]
  make BUILD=../make >../make.log 2>&1 || { tail -n 40 ../make.log; exit 1; }
  dpkg-deb -x ../gcdlcm_$1_amd64.deb ../unpacked
  made=$(readelf -n ../make/gcdlcm | sed -n "s/.*Build ID: //p")
  packaged=$(readelf -n ../unpacked/usr/bin/gcdlcm | sed -n "s/.*Build ID: //p")
  echo "archive: build-id of make: $made, of the package: $packaged"
  [ -n "$made" ] && [ "$made" = "$packaged" ]'
# shellcheck disable=SC2016
"$(dirname "$0")/debian_root.sh" "$build" "$release" run build sh -c '
  mkdir "$ROOT/tmp/archive" && cp "$1/gcdlcm_$2.dsc" "$1/gcdlcm_$2.tar.xz" "$ROOT/tmp/archive/" &&
    printf "%s\n" "$0" >"$ROOT/tmp/archive/build" && chroot "$ROOT" chown -R builder /tmp/archive &&
    chroot "$ROOT" su builder -c "cd /tmp/archive && LINTIAN_SUPPRESS=\"$4\" bash build $2"
  status=$?
  cp "$ROOT"/tmp/archive/gcdlcm*_"$2"* "$3/" 2>/dev/null
  exit $status' "$builder" "$build" "$version" "$out" "--suppress-tags $suppressed"

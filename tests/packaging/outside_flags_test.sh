#!/usr/bin/env bash
# The program's code is the build's own: flags that shape code, arriving through the environment
# as a derivative's defaults or a user's DEB_*FLAGS_APPEND would bring them, leave the packaged
# program the code of the one that `make` builds, stripped, so its build-id is build/gcdlcm's.
#   outside_flags_test.sh SOURCE BUILD PROGRAM
set -uo pipefail
source_dir=$1 program=$3
# shellcheck source-path=SCRIPTDIR source=test_kit.sh
source "$(dirname "$0")/test_kit.sh"
need dpkg-buildpackage dh git readelf
# clang has no fat LTO objects before version 18, nor a linker plugin here.
[[ ${GCDLCM_COMPILER-GNU} == GNU ]] || { echo "the flags are g++'s"; exit 77; }

# Stack-clash probes and branch protection (dpkg's defaults since Debian 13), link-time
# optimisation (some derivatives'), the stack protector, position-independent code, fortified
# calls, another optimisation level, and immediate binding.
export DEB_CXXFLAGS_APPEND='-fstack-clash-protection -fcf-protection -flto=auto -ffat-lto-objects
  -fstack-protector-strong -fPIE -D_FORTIFY_SOURCE=3 -O3'
export DEB_LDFLAGS_APPEND='-flto=auto -ffat-lto-objects -Wl,-z,relro -Wl,-z,now'
echo "CXXFLAGS += $DEB_CXXFLAGS_APPEND"
echo "LDFLAGS += $DEB_LDFLAGS_APPEND"
"$source_dir/packaging/package" "$work" >/dev/null || exit 1
dpkg-deb -x "$work"/gcdlcm_*_amd64.deb "$work/root"

build_id() { readelf -nW "$1" | sed -n 's/.*Build ID: *\([0-9a-f]*\)$/\1/p'; }
built=$(build_id "$program") packaged=$(build_id "$work/root/usr/bin/gcdlcm")
echo "build-id of make's program: $built; of the package's: $packaged"
[[ -n $built && $built == "$packaged" ]] || fail "the flags above changed the packaged program's code"
finish

#!/usr/bin/env bash
# `make install` and the two Debian packages that debhelper builds put the same files on a
# machine, byte for byte, under the prefix in place of /usr, and the manifest lists them; the
# program is stripped but has the code of build/gcdlcm at the same addresses and its build-id;
# and `make uninstall` takes them away.
#   install_and_package_test.sh SOURCE BUILD PROGRAM
set -uo pipefail
source_dir=$1 build_dir=$2 program=$3
# shellcheck source-path=SCRIPTDIR source=test_kit.sh
source "$(dirname "$0")/test_kit.sh"
need dpkg-deb dpkg-parsechangelog objcopy readelf

# What `make install PREFIX=/usr DESTDIR=...` runs; the packages are packaging.package's.
"$source_dir/packaging/install" "$build_dir" "$work/root" /usr "$work/manifest" >/dev/null || exit 1
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
debs=("$build_dir/gcdlcm_${version}_amd64.deb" "$build_dir/gcdlcm-dbgsym_${version}_amd64.deb")

installed=$(cd "$work/root" && find . ! -type d | sort)
packaged=$(for deb in "${debs[@]}"; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done |
  grep -v '/$' | sort)
echo "installed: ${installed//$'\n'/ }"
echo "packaged:  ${packaged//$'\n'/ }"
[[ $installed == "$packaged" ]] || fail "the packages' files are not those that make install installs"
[[ $(sed 's|^|.|' "$work/manifest") == "$installed" ]] || fail "the manifest does not list what was installed"
# The default prefix: the same files, each under /usr/local where the packages have /usr.
"$source_dir/packaging/install" "$build_dir" "$work/local" /usr/local "$work/local-manifest" >/dev/null || exit 1
[[ $(cd "$work/local" && find . ! -type d | sort) == "${packaged//.\/usr\//./usr/local/}" ]] ||
  fail "PREFIX=/usr/local does not put the packages' files under /usr/local"
[[ $(sed 's|^|.|' "$work/local-manifest") == "${packaged//.\/usr\//./usr/local/}" ]] ||
  fail "the manifest of PREFIX=/usr/local does not list what was installed"

build_id=$(readelf -nW "$program" | sed -n 's/.*Build ID: *\([0-9a-f]*\)$/\1/p')
debug_file=./usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
for expected in ./usr/bin/gcdlcm ./usr/bin/gcdlcm-symbolize ./usr/share/man/man1/gcdlcm.1.gz \
  ./usr/share/man/man1/gcdlcm-symbolize.1.gz ./usr/share/doc/gcdlcm/copyright \
  ./usr/share/doc/gcdlcm/changelog.gz "$debug_file"; do
  grep -qxF "$expected" <<<"$installed" || fail "$expected not installed"
done

for deb in "${debs[@]}"; do
  dpkg-deb -x "$deb" "$work/unpacked"
  [[ $(dpkg-deb -f "$deb" Architecture) == amd64 ]] || fail "$deb: architecture"
done
for file in $installed; do
  if [[ -L $work/root/$file ]]; then
    [[ $(readlink "$work/root/$file") == "$(readlink "$work/unpacked/$file")" ]]
  else
    cmp -s "$work/root/$file" "$work/unpacked/$file"
  fi || fail "$file differs in the package"
done
[[ $(dpkg-deb -f "${debs[0]}" Package) == gcdlcm ]] || fail "package name"
[[ $(dpkg-deb -f "${debs[1]}" Build-Ids) == "$build_id" ]] ||
  fail "the debug package does not name the program's build-id"

binary=$work/root/usr/bin/gcdlcm
[[ -x $binary ]] || fail "installed program not executable"
readelf -SW "$binary" | grep -qE '\.(debug_|symtab)' && fail "installed program is not stripped"
[[ $(readelf -nW "$binary") == *"Build ID: $build_id"* ]] || fail "installed program lost its build-id"
# A report of the installed program names the same places as one of build/gcdlcm.
for section in .text .rodata .data; do
  objcopy -O binary --only-section=$section "$program" "$work/built$section"
  objcopy -O binary --only-section=$section "$binary" "$work/installed$section"
  cmp -s "$work/built$section" "$work/installed$section" || fail "$section differs from build/gcdlcm"
done
diff <(readelf -lW "$program" | awk '$1 == "LOAD" { print $3, $5, $6, $7 }') \
  <(readelf -lW "$binary" | awk '$1 == "LOAD" { print $3, $5, $6, $7 }') ||
  fail "the installed program's segments lie elsewhere"
printf '12\n18\n\n' | "$binary" | grep -qx ' la: 36' || fail "installed program does not run"

make -s -C "$source_dir" uninstall DESTDIR="$work/root" INSTALL_MANIFEST="$work/manifest" >/dev/null ||
  fail "make uninstall failed"
left=$(cd "$work/root" && find . ! -type d)
[[ -z $left ]] || fail "make uninstall left $left"
for folder in usr/share/doc/gcdlcm usr/lib/debug usr/share/lintian; do
  [[ -e $work/root/$folder ]] && fail "make uninstall left the folder $folder"
done

finish

#!/usr/bin/env bash
# The two Debian packages that debhelper builds hold what the install rules install, as
# `make install-strip PREFIX=/usr` puts them on a machine, and only Debian's own files beside: the
# program stripped, with the code of build/gcdlcm at the same addresses and its build-id, the
# same debug file, the manual pages and the documents as they are (compressed where Debian
# compresses them), the copyright in Debian's own form.
#   install_and_package_test.sh SOURCE BUILD PROGRAM
set -uo pipefail
source_dir=$1 build_dir=$2 program=$3
# shellcheck source-path=SCRIPTDIR source=test_kit.sh
source "$(dirname "$0")/test_kit.sh"
need dpkg-deb dpkg-parsechangelog objcopy readelf

"$source_dir/packaging/install" --strip "$build_dir" "$work/root" /usr "$work/record" >/dev/null || exit 1
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
debs=("$build_dir/gcdlcm_${version}_amd64.deb" "$build_dir/gcdlcm-dbgsym_${version}"_amd64.*deb)

installed=$(cd "$work/root" && find . ! -type d | sort)
packaged=$(for deb in "${debs[@]}"; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done | grep -v '/$' | sort)
echo "installed: ${installed//$'\n'/ }"
echo "packaged:  ${packaged//$'\n'/ }"
build_id=$(readelf -nW "$program" | sed -n 's/.*Build ID: *\([0-9a-f]*\)$/\1/p')
debug_file=./usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
for expected in ./usr/bin/gcdlcm ./usr/bin/gcdlcm-symbolize ./usr/share/man/man1/gcdlcm.1.gz \
  ./usr/share/man/man1/gcdlcm-symbolize.1.gz ./usr/share/doc/gcdlcm/copyright \
  ./usr/share/doc/gcdlcm/changelog.gz "$debug_file"; do
  grep -qxF "$expected" <<<"$packaged" || fail "$expected not packaged"
done

for deb in "${debs[@]}"; do
  dpkg-deb -x "$deb" "$work/unpacked"
  [[ $(dpkg-deb -f "$deb" Architecture) == amd64 ]] || fail "$deb: architecture"
done
# Each installed file is packaged, as it is or compressed; the program and the copyright are
# compared below.
for file in $installed; do
  case $file in
    ./usr/bin/gcdlcm | ./usr/share/doc/gcdlcm/copyright) [[ -e $work/unpacked/$file ]] ;;
    *) if [[ -e $work/unpacked/$file ]]; then
         cmp -s "$work/root/$file" "$work/unpacked/$file"
       else
         gzip -dc "$work/unpacked/$file.gz" 2>/dev/null | cmp -s "$work/root/$file" -
       fi ;;
  esac || fail "$file is not packaged as installed"
done
# What the packages add is Debian's: its changelog, lintian's overrides, the debug package's
# documents folder.
added=$(comm -13 <(sed 's/$/.gz/; p; s/\.gz$//' <<<"$installed" | sort -u) - <<<"$packaged" | xargs)
[[ $added == "./usr/share/doc/gcdlcm-dbgsym ./usr/share/doc/gcdlcm/changelog.gz ./usr/share/lintian/overrides/gcdlcm" ]] ||
  fail "the packages add $added"
grep -qxF "Copyright: $(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")" "$work/unpacked/usr/share/doc/gcdlcm/copyright" ||
  fail "the package's copyright is not Debian's debian/copyright"
[[ $(dpkg-deb -f "${debs[0]}" Package) == gcdlcm ]] || fail "package name"
[[ $(dpkg-deb -f "${debs[1]}" Build-Ids) == "$build_id" ]] ||
  fail "the debug package does not name the program's build-id"

binary=$work/unpacked/usr/bin/gcdlcm
[[ -x $binary ]] || fail "packaged program not executable"
readelf -SW "$binary" | grep -qE '\.(debug_|symtab)' && fail "packaged program is not stripped"
[[ $(readelf -nW "$binary") == *"Build ID: $build_id"* ]] || fail "packaged program lost its build-id"
# A report of the packaged program names the same places as one of build/gcdlcm.
for section in .text .rodata .data; do
  objcopy -O binary --only-section=$section "$program" "$work/built$section"
  objcopy -O binary --only-section=$section "$binary" "$work/packaged$section"
  cmp -s "$work/built$section" "$work/packaged$section" || fail "$section differs from build/gcdlcm"
done
diff <(readelf -lW "$program" | awk '$1 == "LOAD" { print $3, $5, $6, $7 }') \
  <(readelf -lW "$binary" | awk '$1 == "LOAD" { print $3, $5, $6, $7 }') ||
  fail "the packaged program's segments lie elsewhere"
printf '12\n18\n\n' | "$binary" | grep -qx ' la: 36' || fail "packaged program does not run"
finish

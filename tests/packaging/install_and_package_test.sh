#!/usr/bin/env bash
# `make install` and the Debian package put the same files on a machine, the program stripped
# but with the code of build/gcdlcm at the same addresses, and `make uninstall` takes them away.
#   install_and_package_test.sh SOURCE BUILD PROGRAM
set -uo pipefail
source_dir=$1 build_dir=$2 program=$3
for tool in cpack dpkg-deb objcopy strip; do
  command -v $tool >/dev/null || { echo "$tool missing"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}

# What `make install PREFIX=/usr DESTDIR=...` runs.
DESTDIR=$work/root cmake --install "$build_dir" --prefix /usr --strip >"$work/install.log" ||
  { cat "$work/install.log"; exit 1; }
cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/package/*.deb)

installed=$(cd "$work/root" && find . -type f | sort)
packaged=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
echo "installed:" $installed
echo "packaged: " $packaged
[[ $installed == "$packaged" ]] || fail "the package's files are not those that make install installs"
for expected in ./usr/bin/gcdlcm ./usr/share/man/man1/gcdlcm.1; do
  grep -qxF "$expected" <<<"$installed" || fail "$expected not installed"
done

dpkg-deb -x "$deb" "$work/unpacked"
for file in $installed; do
  cmp -s "$work/root/$file" "$work/unpacked/$file" || fail "$file differs in the package"
done
[[ $(dpkg-deb -f "$deb" Package) == gcdlcm ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Architecture) == amd64 ]] || fail "package architecture"

binary=$work/root/usr/bin/gcdlcm
[[ -x $binary ]] || fail "installed program not executable"
readelf -SW "$binary" | grep -qE '\.(debug_|symtab)' && fail "installed program is not stripped"
# The symbolizer reads build/gcdlcm for reports of the installed program: same code, same place.
for section in .text .rodata .data; do
  objcopy -O binary --only-section=$section "$program" "$work/built$section"
  objcopy -O binary --only-section=$section "$binary" "$work/installed$section"
  cmp -s "$work/built$section" "$work/installed$section" || fail "$section differs from build/gcdlcm"
done
diff <(readelf -lW "$program" | awk '$1 == "LOAD" { print $3, $5, $6, $7 }') \
  <(readelf -lW "$binary" | awk '$1 == "LOAD" { print $3, $5, $6, $7 }') ||
  fail "the installed program's segments lie elsewhere"
printf '12\n18\n\n' | "$binary" | grep -qx ' la: 36' || fail "installed program does not run"

make -s -C "$source_dir" uninstall PREFIX=/usr DESTDIR="$work/root" >/dev/null ||
  fail "make uninstall failed"
left=$(cd "$work/root" && find . -type f)
[[ -z $left ]] || fail "make uninstall left $left"

((failures == 0))

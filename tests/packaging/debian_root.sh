#!/usr/bin/env bash
# The checks that need a Debian machine of their own run in roots of a Debian release, never on
# this one. mmdebstrap makes each kind of root of each release once, as a tarball under
# BUILD/roots, and this prints its path; with "run" mmdebstrap unpacks a fresh
# copy and runs COMMAND beside it, with ROOT naming the copy. mmdebstrap mounts the copy's /proc,
# /dev and /sys itself, in namespaces of its own (mount, pid, uts and ipc), so that nothing is
# left mounted here whatever becomes of COMMAND, and the copy is gone when it ends.
#   debian_root.sh BUILD RELEASE fresh|base|build|emulator|check  the tarball, made if missing
#   debian_root.sh BUILD RELEASE run KIND COMMAND...   COMMAND with a fresh root of that kind
#   debian_root.sh BUILD RELEASE sources              the archives' lines, one a line, for mmdebstrap
#
# RELEASE is bookworm (Debian 12, this machine's own), trixie (13) or unstable.
#
#   fresh  minbase with make, g++ and git and nothing else: a new user's machine
#   base   minbase, eatmydata (piuparts runs dpkg under it) and a user "tester" to run the
#          tests as
#   build  minbase, the whole of debian/control's build-dep (build-essential with it), what
#          reprotest runs in the root it builds in, lintian, and a user "builder" to build as
#   emulator  minbase and the release's qemu-user, to run the program emulated
#   check  minbase and all that `make check` needs, as tools/require installs it there
# A build or check root's name holds a digest of what says its needs, so that a change of them
# makes a new one.
# The hooks are mmdebstrap's, which its shell expands, and its lists of packages take commas.
# shellcheck disable=SC2016,SC2054
set -euo pipefail
build=$(mkdir -p "$1" && cd "$1" && pwd)
usage='usage: debian_root.sh BUILD RELEASE fresh|base|build|emulator|check | BUILD RELEASE run KIND COMMAND...'
suite=${2:?$usage}
kind=${3:?$usage}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
roots=$build/roots
# The mirror of this machine's sources, or another's.
DEBIAN_MIRROR=${DEBIAN_MIRROR:-http://deb.debian.org}

# A run names the archives too, so that the files mmdebstrap writes are the tarball's own, not
# others beside them.
sources=()
case $suite in
  # This machine's own release: the archives its apt reads, each of its source files as it is.
  bookworm)
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
      [[ -s $file ]] && sources+=("$file")
    done
    ;;
  # Those files name bookworm's suites, so another release has lines of its own, on the same
  # mirror.
  trixie)
    sources=("deb $DEBIAN_MIRROR/debian $suite main" "deb $DEBIAN_MIRROR/debian $suite-updates main"
      "deb $DEBIAN_MIRROR/debian-security $suite-security main")
    ;;
  # unstable's Release file is renewed every day, so a mirror that lags serves one past its
  # Valid-Until date; the line tells apt to take it, in the root's own apt too.
  unstable) sources=("deb [check-valid-until=no] $DEBIAN_MIRROR/debian $suite main") ;;
  *) echo "debian_root: no release named $suite (bookworm, trixie or unstable)" >&2 && exit 2 ;;
esac

tarball_of() { # KIND
  local name=$suite-$1
  [[ $1 == build ]] && name+=-$(sha256sum <"$source_dir/debian/control" | cut -c 1-12)
  [[ $1 == check ]] && name+=-$(cat "$source_dir/debian/control" "$source_dir/tools/require" | sha256sum | cut -c 1-12)
  echo "$roots/$name.tar.gz"
}

make_root() { # KIND
  local kind=$1 tarball options=()
  tarball=$(tarball_of "$kind")
  [[ -e $tarball ]] && return
  case $kind in
    fresh) options=(--include=make,g++,git) ;;
    base) options=(--include=eatmydata --customize-hook='chroot "$1" useradd --create-home tester') ;;
    emulator) options=(--include=qemu-user) ;;
    build)
      # reprotest's own needs in its root: the file-order, time and user variations and the
      # locales; and lintian, to check the packages where they were built.
      options=(--include=disorderfs,fakeroot,faketime,lintian,locales-all,sudo,util-linux
        --customize-hook='mkdir -p "$1/tmp/needs/debian"' --customize-hook="copy-in $source_dir/debian/control /tmp/needs/debian"
        --customize-hook='chroot "$1" apt-get build-dep -y --no-install-recommends /tmp/needs'
        --customize-hook='rm -r "$1/tmp/needs"' --customize-hook='chroot "$1" useradd --create-home builder')
      ;;
    # tools/require check, run there as root, installs the lot: its profiles are the one list.
    check)
      options=(--customize-hook='mkdir -p "$1/tmp/needs/debian" "$1/tmp/needs/tools"'
        --customize-hook="copy-in $source_dir/debian/control /tmp/needs/debian"
        --customize-hook="copy-in $source_dir/tools/require /tmp/needs/tools"
        --customize-hook='chroot "$1" /tmp/needs/tools/require check' --customize-hook='rm -r "$1/tmp/needs"')
      ;;
    *) echo "debian_root: no kind of root named $kind" >&2 && exit 2 ;;
  esac
  mkdir -p "$roots"
  local started=$SECONDS making=$roots/making-$suite-$kind.tar.gz
  # mmdebstrap tells the format by the file name's ending.
  mmdebstrap --mode=unshare --variant=minbase "${options[@]}" "$suite" "$making" "${sources[@]}" \
    >"$making.log" 2>&1 || { tail -n 20 "$making.log" >&2; rm -f "$making"; exit 1; }
  [[ $kind == build || $kind == check ]] && rm -f "$roots/$suite-$kind-"????????????.tar.gz
  mv "$making" "$tarball"
  rm -f "$making.log"
  echo "debian_root: made ${tarball##*/} in $((SECONDS - started)) s" >&2
}

case $kind in
  sources) printf '%s\n' "${sources[@]}" ;;
  run)
    kind=${4:?$usage}
    shift 4
    make_root "$kind"
    # The copy's top is its /, which every user of it passes through; its /dev is the one that
    # mmdebstrap makes, not the tarball's nodes. A root with nothing to fetch needs no package
    # lists. COMMAND reaches the hook, which mmdebstrap gives to sh, quoted for bash.
    DEBIAN_ROOT_COMMAND=$(printf '%q ' "$@")
    export DEBIAN_ROOT_COMMAND
    mmdebstrap --mode=unshare --variant=custom --skip=update,cleanup/apt/lists --quiet \
      --setup-hook="tar -C \"\$1\" --exclude='./dev/*' -xzf $(tarball_of "$kind")" --setup-hook='chmod 755 "$1"' \
      --customize-hook='ROOT=$1 exec bash -c "$DEBIAN_ROOT_COMMAND"' "$suite" /dev/null "${sources[@]}"
    ;;
  *)
    make_root "$kind"
    tarball_of "$kind"
    ;;
esac

#!/usr/bin/env bash
# Debian's checkers run the packages in a bookworm root of their own, never on this machine. This
# makes such a root as a tarball, kept under BUILD/roots so that later runs only unpack it, and
# prints the tarball's path; with "run" it unpacks one into a scratch folder, runs COMMAND with
# ROOT set to that folder, and removes the folder again.
#   debian_root.sh BUILD base|testbed|build        the tarball, made if missing
#   debian_root.sh BUILD run KIND COMMAND...        COMMAND in a fresh root of that kind
#   debian_root.sh BUILD mirror                      the archive the roots come from
#
#   base     debootstrap's minimal bookworm (piuparts' clean root)
#   testbed  base, what debian/tests/control's tests depend on (gcdlcm's own packages aside) and
#            a user "tester" to run them as
#   build    base, build-essential, the Build-Depends of debian/control, what reprotest runs
#            in the root it builds in, and a user "builder" to build as
# A derived root's name holds a digest of its package list, so that a change of debian/control
# or of the tests' needs makes a new one. The mirror is the one this machine's apt uses.
set -euo pipefail
build=$(mkdir -p "$1" && cd "$1" && pwd)
kind=${2:?usage: debian_root.sh BUILD base|testbed|build|mirror | BUILD run KIND COMMAND...}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
roots=$build/roots
suite=bookworm

# The first Debian archive that apt's sources name for the suite, in either format of them.
mirror() {
  local file lists=() sources=() found=""
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do [[ -r $file ]] && lists+=("$file"); done
  for file in /etc/apt/sources.list.d/*.sources; do [[ -r $file ]] && sources+=("$file"); done
  if ((${#lists[@]} > 0)); then
    found=$(awk -v suite=$suite '$1 == "deb" {
      for (i = 2; i < NF; i++) if ($i !~ /^\[/ && $(i + 1) == suite) { print $i; exit } }' "${lists[@]}")
  fi
  if [[ -z $found ]] && ((${#sources[@]} > 0)); then
    found=$(awk -v suite=$suite '
      function stanza_ends() {
        if (!done && types ~ /(^| )deb( |$)/ && suites ~ "(^| )" suite "( |$)") { print uri; done = 1 }
        types = suites = uri = ""
      }
      FNR == 1 || /^[ \t]*$/ { stanza_ends() }
      /^Types:/ { types = $0 } /^Suites:/ { suites = $0 } /^URIs:/ { uri = $2 }
      END { stanza_ends() }' "${sources[@]}")
  fi
  [[ -n $found ]] || { echo "debian_root: apt names no archive for $suite" >&2; exit 1; }
  echo "$found"
}

# A field of a control file, its continuation lines joined, and those of every stanza in one list.
field() { # FILE NAME
  awk -v name="$2" '
    tolower($0) ~ "^" tolower(name) ":" {
      sub(/^[^:]*:[ \t]*/, ""); value = value (value == "" ? "" : ", ") $0; inside = 1; next
    }
    inside && /^[ \t]/ { value = value " " $0; next }
    { inside = 0 }
    END { gsub(/[ \t]+/, " ", value); print value }' "$1"
}

packages_of() { # KIND: the relations apt satisfies on top of the base root
  case $1 in
    testbed)
      # The tests' own packages come from the build under test.
      field "$source_dir/debian/tests/control" Depends | tr ',' '\n' |
        sed 's/^ *//; s/ *$//' | grep -vE '^gcdlcm(-dbgsym)?$' | sort -u | paste -sd, - | sed 's/^/apt-utils,/'
      ;;
    build)
      # reprotest's own needs in its root: the file-order, time and user variations and the locales.
      echo "build-essential, $(field "$source_dir/debian/control" Build-Depends), disorderfs, fakeroot, faketime, locales-all, sudo, util-linux"
      ;;
  esac
}

user_of() { # KIND: who runs the tests, or builds, there
  case $1 in testbed) echo tester ;; build) echo builder ;; esac
}

tarball_of() { # KIND
  if [[ $1 == base ]]; then
    echo "$roots/$suite-base.tar.gz"
  else
    echo "$roots/$suite-$1-$(packages_of "$1" | sha256sum | cut -c 1-12).tar.gz"
  fi
}

in_root() { # DIR COMMAND...: as root there, with its own /proc, and nothing of this machine's environment
  local dir=$1
  shift
  unshare --mount --pid --fork --mount-proc="$dir/proc" \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 chroot "$dir" "$@"
}

make_root() { # KIND
  local kind=$1 tarball dir
  tarball=$(tarball_of "$kind")
  [[ -e $tarball ]] && return
  [[ $kind == base ]] || make_root base
  mkdir -p "$roots"
  dir=$(mktemp -d "$roots/making-$kind.XXXXXX")
  # shellcheck disable=SC2064 # the folder is known now
  trap "rm -rf '$dir'" EXIT
  local started=$SECONDS
  if [[ $kind == base ]]; then
    chmod 755 "$dir"
    # eatmydata is what piuparts runs dpkg under, when the root has it, to spare the disk.
    debootstrap --variant=minbase --include=eatmydata "$suite" "$dir" "$(mirror)" >"$dir.log" 2>&1 ||
      { tail -n 20 "$dir.log" >&2; exit 1; }
  else
    tar -xzf "$(tarball_of base)" -C "$dir"
    chmod 755 "$dir"
    in_root "$dir" apt-get update -qq >"$dir.log" 2>&1 &&
      in_root "$dir" apt-get satisfy -y -qq --no-install-recommends "$(packages_of "$kind")" >>"$dir.log" 2>&1 ||
      { tail -n 20 "$dir.log" >&2; exit 1; }
    in_root "$dir" useradd --create-home "$(user_of "$kind")"
  fi
  in_root "$dir" apt-get clean
  rm -f "$dir.log" "$roots/$suite-$kind"-*.tar.gz
  tar -czf "$dir.tar.gz" --one-file-system -C "$dir" .
  mv "$dir.tar.gz" "$tarball"
  rm -rf "$dir"
  trap - EXIT
  echo "debian_root: made $(basename "$tarball") in $((SECONDS - started)) s" >&2
}

if [[ $kind == mirror ]]; then
  mirror
elif [[ $kind == run ]]; then
  kind=${3:?usage: debian_root.sh BUILD run KIND COMMAND...}
  shift 3
  make_root "$kind"
  ROOT=$(mktemp -d "$roots/$kind.XXXXXX")
  export ROOT
  # shellcheck disable=SC2064 # the folder is known now
  trap "rm -rf '$ROOT'" EXIT
  tar -xzf "$(tarball_of "$kind")" -C "$ROOT"
  # Its top is the root's /, which every user of it passes through.
  chmod 755 "$ROOT"
  # The root's own /proc and /dev/shm (faketime's semaphores), in a mount namespace that ends
  # with COMMAND, so that nothing stays mounted here whatever becomes of it; and none of this
  # machine's environment.
  mkdir -p "$ROOT/dev/shm"
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin ROOT="$ROOT" unshare --mount --fork sh -c \
    'mount -t proc proc "$ROOT/proc" && mount -t tmpfs -o mode=1777 shm "$ROOT/dev/shm" && exec "$@"' \
    run "$@"
else
  make_root "$kind"
  tarball_of "$kind"
fi

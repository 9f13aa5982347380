#!/usr/bin/env bash
# The README's promise to a user who is not root but may use sudo, kept on a new machine: a
# minbase root of a Debian release (SUDO_USER_RELEASE, bookworm by default) with make, g++, git
# and sudo, a user of the sudo rules, and the tree's last commit cloned into a folder of theirs
# whose path holds a blank and a quote. There the user runs `make test`, whose first words must
# be what is missing and one command; runs that command once, as printed; runs `make test`
# again, which must pass and skip nothing; then `sudo make run`, which gives the program's dialogue and
# leaves the tree the user's, so that their `make` works; `sudo make install`, after which
# nothing in the tree is root's and `make clean` works; and `sudo make uninstall`, which leaves
# /usr/local as it was. Each step is stamped with the seconds since the first. mmdebstrap mounts
# the root's pseudo-terminals so that only root may open the devices it makes; the root is given
# the mount a Debian machine has (devices of the group tty, the opener's own), so that the
# terminals that the tests open themselves are the user's, and its host name in /etc/hosts, as
# Debian's installer writes it, where sudo looks it up. All that the user would see is in
# BUILD/sudo-user.log (BUILD/sudo-user-RELEASE.log for another release).
#   [SUDO_USER_RELEASE=RELEASE] sudo_user_machine.sh BUILD [MAKE ARGUMENTS...]
# The hooks are mmdebstrap's, which its shell expands.
# shellcheck disable=SC2016
set -euo pipefail
build=$(mkdir -p "$1" && cd "$1" && pwd)
shift
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
release=${SUDO_USER_RELEASE:-bookworm}
log=$build/sudo-user.log
[[ $release == bookworm ]] || log=$build/sudo-user-$release.log
mapfile -t sources < <("$(dirname "$0")/debian_root.sh" "$build" "$release" sources)

# The user's session: each step says what it found, and "sudo-user: FAIL" what went wrong.
session=$(
  cat <<'EOF'
cd "$HOME/it's a tree/gcdlcm" || exit 1
started=$(date +%s)
step() { echo "sudo-user: at $(($(date +%s) - started)) s: $*"; }
snapshot() { find /usr/local -printf '%p %y %m %u\n' | sort; }
step "make test"
make test $MAKE_ARGUMENTS </dev/null >"$HOME/first.log" 2>&1 && echo "sudo-user: FAIL: make test passed before anything was installed"
cat "$HOME/first.log"
head -n 1 "$HOME/first.log" | grep -q '^gcdlcm: missing ' || echo "sudo-user: FAIL: make test's first words are not what is missing"
command=$(grep -A 1 '^gcdlcm: missing ' "$HOME/first.log" | sed -n 2p)
[ -n "$command" ] || { echo "sudo-user: FAIL: make test printed no command"; exit 1; }
step "running$command"
sh -c "$command" </dev/null || echo "sudo-user: FAIL: the printed command failed"
step "make test"
make test $MAKE_ARGUMENTS </dev/null || echo "sudo-user: FAIL: make test failed after the command"
step "sudo make run"
[ "$(printf '12\n18\n\n' | sudo make run)" = "$(printf '12\n18\n\n' | build/gcdlcm)" ] ||
  echo "sudo-user: FAIL: sudo make run did not give the program's dialogue"
owned=$(find . -user root)
[ -z "$owned" ] || echo "sudo-user: FAIL: root owns in the tree after sudo make run: $owned"
step "make"
make || echo "sudo-user: FAIL: make failed after sudo make run"
# What the packages just installed put in /usr/local (python's folders) is no install's of ours.
before=$(snapshot)
step "sudo make install"
sudo make install </dev/null || echo "sudo-user: FAIL: sudo make install failed"
owned=$(find . -user root)
[ -z "$owned" ] || echo "sudo-user: FAIL: root owns in the tree: $owned"
step "make clean"
make clean >/dev/null || echo "sudo-user: FAIL: make clean failed after sudo make install"
step "sudo make uninstall"
sudo make uninstall </dev/null || echo "sudo-user: FAIL: sudo make uninstall failed"
[ "$(snapshot)" = "$before" ] || echo "sudo-user: FAIL: /usr/local is not as it was"
step "done"
EOF
)
export SUDO_USER_SESSION=$session SUDO_USER_MAKE_ARGUMENTS="$*"
mmdebstrap --mode=unshare --variant=minbase --include=make,g++,git,sudo --quiet \
  --customize-hook='chroot "$1" useradd --create-home --shell /bin/bash user' \
  --customize-hook='echo "user ALL=(ALL) NOPASSWD: ALL" >"$1/etc/sudoers.d/user"' \
  --customize-hook='echo "127.0.1.1 $(hostname)" >>"$1/etc/hosts"' \
  --customize-hook='mkdir "$1/home/user/it'\''s a tree"' \
  --customize-hook="git clone --quiet \"$source_dir\" \"\$1/home/user/it's a tree/gcdlcm\"" \
  --customize-hook='chroot "$1" chown -R user:user /home/user' \
  --customize-hook='mount -t devpts -o newinstance,gid=5,mode=620,ptmxmode=0666 devpts "$1/dev/pts"' \
  --customize-hook='chroot "$1" setpriv --reuid=user --regid=user --init-groups env -i HOME=/home/user \
    USER=user LOGNAME=user PATH=/usr/local/bin:/usr/bin:/bin MAKE_ARGUMENTS="$SUDO_USER_MAKE_ARGUMENTS" \
    sh -c "$SUDO_USER_SESSION"' \
  "$release" /dev/null "${sources[@]}" >"$log" 2>&1 ||
  { tail -n 40 "$log"; echo "sudo-user: the new machine failed; all of it in $log"; exit 1; }

grep -E '^gcdlcm: missing |^sudo-user: |^[0-9]+% tests passed' "$log"
skipped=$(grep -E '\(Skipped\)|\*\*\*Skipped' "$log" || true)
[[ -z $skipped ]] || { echo "$skipped"; echo "sudo-user: tests skipped for the user"; exit 1; }
! grep -q '^sudo-user: FAIL' "$log" || { echo "sudo-user: all of it in $log"; exit 1; }
[[ $(grep -c '^100% tests passed' "$log") == 1 ]] || { echo "sudo-user: make test did not pass once; all of it in $log"; exit 1; }
echo "sudo-user: on $release, one command, then make test passes, and sudo make run and sudo make install leave the tree the user's"

#!/usr/bin/env bash
# The README's promise to a user who is not root but may use sudo, kept on a new machine: a
# minbase bookworm with make, g++, git and sudo, a user of the sudo rules, and the tree's last
# commit cloned into a folder of theirs whose path holds a blank and a quote. There the user runs
# `make test`, which must stop and print one command; runs that command once, as printed; runs
# `make test` again, which must pass and skip nothing; then `sudo make install`, after which
# nothing in the tree is root's and `make clean` works, and `sudo make uninstall`, which leaves
# /usr/local as it was. mmdebstrap mounts the root's pseudo-terminals so that only root may open
# the devices it makes; the root is given the mount a Debian machine has (devices of the group
# tty, the opener's own), so that the terminals that the tests open themselves are the user's.
# All that the user would see is in BUILD/sudo-user.log.
#   sudo_user_machine.sh BUILD [MAKE ARGUMENTS...]
# The hooks are mmdebstrap's, which its shell expands.
# shellcheck disable=SC2016
set -euo pipefail
build=$(mkdir -p "$1" && cd "$1" && pwd)
shift
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
log=$build/sudo-user.log
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [[ -s $file ]] && sources+=("$file")
done

# The user's session: each step says what it found, and "sudo-user: FAIL" what went wrong.
session=$(
  cat <<'EOF'
cd "$HOME/it's a tree/gcdlcm" || exit 1
snapshot() { find /usr/local -printf '%p %y %m %u\n' | sort; }
make test $MAKE_ARGUMENTS </dev/null >"$HOME/first.log" 2>&1 && echo "sudo-user: FAIL: make test passed before anything was installed"
cat "$HOME/first.log"
command=$(grep -A 1 '^gcdlcm: missing ' "$HOME/first.log" | sed -n 2p)
[ -n "$command" ] || { echo "sudo-user: FAIL: make test printed no command"; exit 1; }
echo "sudo-user: running$command"
sh -c "$command" </dev/null || echo "sudo-user: FAIL: the printed command failed"
make test $MAKE_ARGUMENTS </dev/null || echo "sudo-user: FAIL: make test failed after the command"
# What the packages just installed put in /usr/local (python's folders) is no install's of ours.
before=$(snapshot)
sudo make install </dev/null || echo "sudo-user: FAIL: sudo make install failed"
owned=$(find . -user root)
[ -z "$owned" ] || echo "sudo-user: FAIL: root owns in the tree: $owned"
make clean >/dev/null || echo "sudo-user: FAIL: make clean failed after sudo make install"
sudo make uninstall </dev/null || echo "sudo-user: FAIL: sudo make uninstall failed"
[ "$(snapshot)" = "$before" ] || echo "sudo-user: FAIL: /usr/local is not as it was"
EOF
)
export SUDO_USER_SESSION=$session SUDO_USER_MAKE_ARGUMENTS="$*"
mmdebstrap --mode=unshare --variant=minbase --include=make,g++,git,sudo --quiet \
  --customize-hook='chroot "$1" useradd --create-home --shell /bin/bash user' \
  --customize-hook='echo "user ALL=(ALL) NOPASSWD: ALL" >"$1/etc/sudoers.d/user"' \
  --customize-hook='mkdir "$1/home/user/it'\''s a tree"' \
  --customize-hook="git clone --quiet \"$source_dir\" \"\$1/home/user/it's a tree/gcdlcm\"" \
  --customize-hook='chroot "$1" chown -R user:user /home/user' \
  --customize-hook='mount -t devpts -o newinstance,gid=5,mode=620,ptmxmode=0666 devpts "$1/dev/pts"' \
  --customize-hook='chroot "$1" setpriv --reuid=user --regid=user --init-groups env -i HOME=/home/user \
    USER=user LOGNAME=user PATH=/usr/local/bin:/usr/bin:/bin MAKE_ARGUMENTS="$SUDO_USER_MAKE_ARGUMENTS" \
    sh -c "$SUDO_USER_SESSION"' \
  bookworm /dev/null "${sources[@]}" >"$log" 2>&1 ||
  { tail -n 40 "$log"; echo "sudo-user: the new machine failed; all of it in $log"; exit 1; }

grep -E '^gcdlcm: missing |^sudo-user: |^[0-9]+% tests passed' "$log"
skipped=$(grep -E '\(Skipped\)|\*\*\*Skipped' "$log" || true)
[[ -z $skipped ]] || { echo "$skipped"; echo "sudo-user: tests skipped for the user"; exit 1; }
! grep -q '^sudo-user: FAIL' "$log" || { echo "sudo-user: all of it in $log"; exit 1; }
[[ $(grep -c '^100% tests passed' "$log") == 1 ]] || { echo "sudo-user: make test did not pass once; all of it in $log"; exit 1; }
echo "sudo-user: one command, then make test passes, and sudo make install leaves the tree the user's"

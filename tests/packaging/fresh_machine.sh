#!/usr/bin/env bash
# The README's promise to a new user, kept on a new machine: a minbase root of a Debian release
# (bookworm, trixie or unstable) with only make, g++ and git, the tree's last commit cloned into it, `make test` run there as root with no
# standard input, whose first words are what it installs, and which installs it, passes and
# skips nothing; then the piped
# dialogue through `make run`. It fails as the user would, with all they would see in
# BUILD/fresh-RELEASE.log.
#   fresh_machine.sh BUILD RELEASE [MAKE ARGUMENTS...]
set -euo pipefail
build=$(mkdir -p "$1" && cd "$1" && pwd)
release=${2:?usage: fresh_machine.sh BUILD RELEASE [MAKE ARGUMENTS...]}
shift 2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
log=$build/fresh-$release.log
expected='Cho biet so a: Cho biet so b: Uoc so chung lon nhat of a va b la: 6
Boi so chung nho nhat of 12 va 18
 la: 36'

# Nothing of this machine's environment goes in: the user's own shell is all there is. A
# dialogue left by an earlier run must not pass for this one's.
rm -f "$build/fresh-$release-dialogue"
user_session="cd /root/gcdlcm && make test $* </dev/null && printf '12\n18\n\n' | make run $* >/root/dialogue"
# shellcheck disable=SC2016 # the root's own shell expands them
"$(dirname "$0")/debian_root.sh" "$build" "$release" run fresh sh -c '
  git clone --quiet "$0" "$ROOT/root/gcdlcm" &&
    chroot "$ROOT" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root sh -c "$1"
  status=$?
  cp "$ROOT/root/dialogue" "$2" 2>/dev/null
  exit $status' "$source_dir" "$user_session" "$build/fresh-$release-dialogue" >"$log" 2>&1 ||
  { tail -n 40 "$log"; echo "fresh: make test or make run failed on the new $release machine; all of it in $log"; exit 1; }

# The first words that make says are what tools/require installs, nothing before them (a
# line before them may say that the root was made for this run).
first=$(awk '!/^debian_root: made / { print; exit }' "$log")
[[ $first == "gcdlcm: installing "* ]] ||
  { echo "$first"; echo "fresh: make test's first words on $release are not what it installs"; exit 1; }
grep -E '^[0-9]+% tests passed|^Total Test time' "$log" | sed "s/^/$release: /"
skipped=$(grep -E '\(Skipped\)|\*\*\*Skipped' "$log" || true)
[[ -z $skipped ]] || { echo "$skipped"; echo "fresh: tests skipped on the new $release machine"; exit 1; }
[[ $(cat "$build/fresh-$release-dialogue") == "$expected" ]] ||
  { cat "$build/fresh-$release-dialogue"; echo "fresh: make run did not give the dialogue on $release"; exit 1; }
echo "fresh: make run gives the dialogue on $release"

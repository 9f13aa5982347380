#!/usr/bin/env bash
# The three changes that each leave copies behind, made to a scratch copy of the homes and the
# documents, for check_copies.sh to refuse: a new status in console/run_time_errors.h, a fifth
# signal in process::FaultTable, and a new first prompt, which a stand-in for PROGRAM writes.
#
#   stale_copies.sh ROOT PROGRAM
set -euo pipefail
root=$(cd "${1:?usage: stale_copies.sh ROOT PROGRAM}" && pwd) program=$(realpath "${2:?}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for path in console/run_time_errors.h process/fault_table.h kernel/system_calls.h README.md \
  docs/behaviour.md docs/signal-safety.md gcdlcm.1 bench/README.md bench/limit.S \
  debian/tests/dialogue debian/tests/runtime-error tests/packaging/fresh_machine.sh; do
  mkdir -p "$work/$(dirname "$path")"
  cp "$root/$path" "$work/$path"
done
# Each change must take: a line it no longer finds is a failure here, not a pass.
change() { # FILE SED-SCRIPT
  cp "$work/$1" "$work/before"
  sed -i "$2" "$work/$1"
  ! cmp -s "$work/before" "$work/$1" || { echo "stale_copies: '$2' changes nothing in $1" >&2; exit 2; }
}
change console/run_time_errors.h \
  's/^inline constexpr std::uint16_t WriteFailed = 101;$/&\ninline constexpr std::uint16_t DiskFull = 102;/'
change kernel/system_calls.h 's/^inline constexpr int SigIll = 4;$/&\ninline constexpr int SigTrap = 5;/'
change process/fault_table.h \
  's/^\( *\){kernel::SigIll, 0, \(console::run_time_error::[A-Za-z]*\)},$/&\n\1{kernel::SigTrap, 0, \2},/'
# The program with a word before its first prompt.
printf '#!/bin/sh\n"%s" "$@" | sed "1s/^/Xin chao. /"\n' "$program" >"$work/program"
chmod +x "$work/program"
bash "$(dirname "$0")/check_copies.sh" "$work" "$work/program"

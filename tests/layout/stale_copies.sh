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
# A status and a signal that the homes do not have yet, so that the changes stay new whatever
# the homes come to hold.
status=102
while grep -qE "^inline constexpr std::uint16_t [A-Za-z]+ = $status;" "$work/console/run_time_errors.h"; do
  ((status += 1))
done
for candidate in Trap:5 Abrt:6 Sys:31; do
  grep -qE "^inline constexpr int (Sig${candidate%:*} |[A-Za-z]+ = ${candidate#*:};)" \
    "$work/kernel/system_calls.h" || { signal=$candidate; break; }
done
[[ -n ${signal:-} ]] || { echo "stale_copies: no signal left to add" >&2; exit 2; }
change console/run_time_errors.h \
  "s/^inline constexpr std::uint16_t WriteFailed = 101;\$/&\ninline constexpr std::uint16_t NewStatus = $status;/"
change kernel/system_calls.h \
  "s/^inline constexpr int SigIll = 4;\$/&\ninline constexpr int Sig${signal%:*} = ${signal#*:};/"
change process/fault_table.h \
  "s/^\\( *\\){kernel::SigIll, 0, \\(console::run_time_error::[A-Za-z]*\\)},\$/&\\n\\1{kernel::Sig${signal%:*}, 0, \\2},/"
# The program with a word before its first prompt.
printf '#!/bin/sh\n"%s" "$@" | sed "1s/^/Xin chao. /"\n' "$program" >"$work/program"
chmod +x "$work/program"
bash "$(dirname "$0")/check_copies.sh" "$work" "$work/program"

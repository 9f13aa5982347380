#!/usr/bin/env bash
# The program's folders are floors, and every include of the program points down them: the
# calculator stands on the console and the process, the process on the console and the kernel,
# the console on the kernel, and the kernel on nothing of the project. A folder that included one
# above it would tie the lower floor to what it serves, so that it could no longer be built, read
# or tested without it.
#
#   check_floors.sh ROOT
#
# Every `#include "..."` of ROOT/FLOOR/*.h and *.cpp is read; the program names its headers from
# the root of the tree, so the first folder of the name is the floor it reaches.
set -euo pipefail

root=${1:?usage: check_floors.sh ROOT}

# What each floor may include, itself first.
declare -A stands_on=(
  [calculator]="calculator console process"
  [process]="process console kernel"
  [console]="console kernel"
  [kernel]="kernel"
)
# The one link back up: the entry stub is where the process hands over to the calculator.
declare -A also_reaches=(
  [process/entry.cpp]="calculator"
)

failures=()
checked=0
for floor in "${!stands_on[@]}"; do
  [[ -d $root/$floor ]] || continue
  while read -r file; do
    relative=${file#"$root"/}
    allowed=" ${stands_on[$floor]} ${also_reaches[$relative]:-} "
    while read -r include; do
      ((checked += 1))
      reached=${include%%/*}
      if [[ $include != */* ]]; then
        failures+=("$relative includes $include, which names no floor")
      elif [[ $allowed != *" $reached "* ]]; then
        below=${stands_on[$floor]// //, }
        failures+=("$relative includes $include: $floor/ may include only $below/")
      fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  done < <(find "$root/$floor" -maxdepth 1 \( -name '*.h' -o -name '*.cpp' \) | sort)
done

((checked > 0)) || { echo "check_floors: no includes under $root" >&2; exit 2; }
if ((${#failures[@]} > 0)); then
  printf '%s\n' "${failures[@]}" | sort
  echo "check_floors: the includes above point up the floors"
  exit 1
fi
echo "check_floors: all $checked includes of $root point down the floors"

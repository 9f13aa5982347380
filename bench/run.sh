#!/usr/bin/env bash
# Measures build/gcdlcm beside three peers of its own and prints one table (Markdown); with
# --readme it also puts that table into bench/README.md.
#
#   bench/run.sh BUILD [--readme]
#
# BUILD is the build folder that holds gcdlcm. The peers are built into BUILD/bench.
set -euo pipefail

build=${1:?usage: bench/run.sh BUILD [--readme]}
readme=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
out=$build/bench
runs=${BENCH_RUNS:-201}
python=${BENCH_PYTHON:-$(command -v /usr/bin/python3 || command -v python3)}
cc=${CC:-gcc}
mkdir -p "$out"

# --- the programs --------------------------------------------------------------------------
static_flags=(-nostdlib -static -no-pie -Wl,--build-id=none -Wl,-z,noexecstack)
"$cc" "${static_flags[@]}" -s -o "$out/floor" "$here/floor.S"
"$cc" "${static_flags[@]}" -s -o "$out/launch" "$here/launch.S"
"$cc" -O2 -Wall -Wextra -Werror -o "$out/driver" "$here/driver.c"
"$cc" -O2 -Wall -Wextra -Werror -s -o "$out/stdio_peer" "$here/stdio_peer.c"
# What `make install` puts on disk: the same program without its symbols and debug information.
strip --strip-all -o "$out/gcdlcm.stripped" "$build/gcdlcm"

names=(floor gcdlcm stdio python)
declare -A command=(
  [floor]="$out/floor"
  [gcdlcm]="$build/gcdlcm"
  [stdio]="$out/stdio_peer"
  [python]="$python $here/peer.py"
)
inputs=("12 18" "32767 1" "-32768 1")

input_file() { # the dialogue's input: the two numbers and the line for the final wait
  local file=$out/input.${1// /_}
  printf '%s\n' $1 '' >"$file"
  echo "$file"
}

# --- every peer prints what gcdlcm prints ----------------------------------------------------
for input in "${inputs[@]}"; do
  file=$(input_file "$input")
  expected=$(cat "$file" | "$build/gcdlcm" | od -c)
  for name in stdio python; do
    got=$(cat "$file" | ${command[$name]} | od -c)
    if [[ $got != "$expected" ]]; then
      echo "bench: $name prints other bytes than gcdlcm for $input" >&2
      exit 1
    fi
  done
done

# --- measurements --------------------------------------------------------------------------
declare -A instructions syscalls ratio rss hwm
for input in "${inputs[@]}"; do
  file=$(input_file "$input")
  for name in "${names[@]}"; do
    key="$name/$input"
    instructions[$key]=$(cat "$file" | valgrind --tool=callgrind --callgrind-out-file=/dev/null \
      ${command[$name]} 2>&1 >/dev/null | sed -n 's/.*Collected : *//p')
    cat "$file" | strace -f -c -o "$out/strace.txt" ${command[$name]} >/dev/null
    syscalls[$key]=$(awk '$NF == "total" { print $4 }' "$out/strace.txt")
    rss[$key]=$("$out/driver" rss "$file" "$out/launch" ${command[$name]} | awk '{ print $2 }')
    hwm[$key]=$("$out/driver" hwm "$file" ${command[$name]} | awk '{ print $2 }')
    if [[ $name != floor ]]; then
      ratio[$key]=$("$out/driver" time "$runs" "$file" "$out/floor" -- ${command[$name]} |
        awk '{ print $2 }')
    else
      ratio[$key]=1.000
    fi
  done
done

size_of() { stat -c %s "$1"; }
deps_of() {
  if ldd "$1" >/dev/null 2>&1; then
    ldd "$1" | awk '$1 != "linux-vdso.so.1" { sub(".*/", "", $1); print $1 }' | paste -sd, - |
      sed 's/,/, /g'
  else
    echo none
  fi
}
python_binary=$(readlink -f "$python")

# --- the table -----------------------------------------------------------------------------
row() { # label, then one cell per column: floor, gcdlcm, target, stdio, python
  printf '| %s | %s | %s | %s | %s | %s |\n' "$@"
}
max_of() { # the largest of the named measurement over the inputs
  local -n table=$1
  local name=$2 best=0
  for input in "${inputs[@]}"; do
    ((table[$name/$input] > best)) && best=${table[$name/$input]}
  done
  echo "$best"
}
table() {
  row "" floor "**gcdlcm**" target "C stdio" Python
  row --- ---: ---: ---: ---: ---:
  for input in "${inputs[@]}"; do
    row "user-space instructions, ${input/ / and }" "${instructions[floor/$input]}" \
      "**${instructions[gcdlcm/$input]}**" "≤ 3000" "${instructions[stdio/$input]}" \
      "${instructions[python/$input]}"
  done
  for input in "${inputs[@]}"; do
    local target=""
    [[ $input == "12 18" ]] && target="11"
    row "system calls, ${input/ / and }" "${syscalls[floor/$input]}" "**${syscalls[gcdlcm/$input]}**" \
      "$target" "${syscalls[stdio/$input]}" "${syscalls[python/$input]}"
  done
  for input in "${inputs[@]}"; do
    row "wall time / floor (median of $runs pairs), ${input/ / and }" "${ratio[floor/$input]}" \
      "**${ratio[gcdlcm/$input]}**" "≤ 1.05" "${ratio[stdio/$input]}" "${ratio[python/$input]}"
  done
  local floor_hwm
  floor_hwm=$(max_of hwm floor)
  row "peak memory, ru_maxrss (KiB)" "$(max_of rss floor)" "**$(max_of rss gcdlcm)**" \
    "≤ floor + 64" "$(max_of rss stdio)" "$(max_of rss python)"
  row "peak memory, VmHWM at exit (KiB)" "$floor_hwm" "**$(max_of hwm gcdlcm)**" \
    "≤ $((floor_hwm + 64))" "$(max_of hwm stdio)" "$(max_of hwm python)"
  row "size on disk (bytes)" "$(size_of "$out/floor")" \
    "**$(size_of "$out/gcdlcm.stripped")** installed, $(size_of "$build/gcdlcm") built" \
    "< 16384 installed" "$(size_of "$out/stdio_peer")" \
    "$(size_of "$here/peer.py") + $(size_of "$python_binary") ($(basename "$python_binary"))"
  row "dynamic dependencies" none "**$(deps_of "$build/gcdlcm")**" "" \
    "$(deps_of "$out/stdio_peer")" "$(deps_of "$python_binary")"
}

machine="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(nproc) cores,"
machine+=" Linux $(uname -r)"
header="Measured $(date -u +%Y-%m-%d) on $machine."
result=$(table)
echo "$header"
echo
echo "$result"

if [[ $readme == --readme ]]; then
  doc=$here/README.md
  begin='<!-- table: begin -->' end='<!-- table: end -->'
  {
    sed "/^$begin\$/q" "$doc"
    echo
    echo "$header"
    echo
    echo "$result"
    echo
    sed -n "/^$end\$/,\$p" "$doc"
  } >"$out/README.md"
  mv "$out/README.md" "$doc"
fi

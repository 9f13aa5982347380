#!/usr/bin/env bash
# Measures build/gcdlcm beside stand-ins and peers of its own, prints one table (Markdown) and a
# verdict against gcdlcm's targets, and keeps both in BUILD/bench/table.md, which
# bench/keep_table.sh copies into bench/README.md. Exits 1 when gcdlcm misses a target.
#
#   bench/run.sh BUILD
#
# BUILD is the build folder that holds gcdlcm. The stand-ins and peers are built into BUILD/bench.
# BENCH_OTHER_BUILD=1 lets the table be made for a build whose system calls or layout the
# stand-ins do not match (an older one, to compare), with a note in place of the stop.
set -euo pipefail

build=${1:?usage: bench/run.sh BUILD}
here=$(cd "$(dirname "$0")" && pwd)
out=$build/bench
runs=${BENCH_RUNS:-201}
python=${BENCH_PYTHON:-$(command -v /usr/bin/python3 || command -v python3)}
cc=${CC:-gcc}
mkdir -p "$out"

# --- the programs --------------------------------------------------------------------------
floor_link=(-Wl,--build-id=none -Wl,-z,noexecstack)
static_flags=(-nostdlib -static -no-pie "${floor_link[@]}")
"$cc" "${static_flags[@]}" -s -o "$out/floor" "$here/floor.S"
"$cc" "${static_flags[@]}" -s -o "$out/launch" "$here/launch.S"
"$cc" -O2 -Wall -Wextra -Werror -o "$out/driver" "$here/driver.c"
"$cc" -O2 -Wall -Wextra -Werror -s -o "$out/stdio_peer" "$here/stdio_peer.c"
# What `make install` puts on disk: the same program without its symbols and debug information.
strip --strip-all -o "$out/gcdlcm.stripped" "$build/gcdlcm"

inputs=("12 18" "32767 1" "-32768 1")
input_file() { # the dialogue's input: the two numbers and the line for the final wait
  local file=$out/input.${1// /_}
  printf '%s\n' $1 '' >"$file"
  echo "$file"
}

# The limit stand-ins carry gcdlcm's reply to their input, so there is one of each per input.
# The plain one is linked as the floor is, for the floor's image: it differs from the floor by
# its system calls alone. The others are linked with gcdlcm's own linker options, which the
# build writes down, and padded to its sizes, so that their segments are gcdlcm's: the layout
# alone, then the layout with every page of it touched.
options_file=$build/gcdlcm-link-options
if [[ ! -f $options_file ]]; then
  echo "bench: no $options_file to take gcdlcm's linker options from (CMake writes it)" >&2
  exit 1
fi
mapfile -t gcdlcm_link < <(grep -v '^$' "$options_file")
segment() { # file, flags (R E or RW), field (file or mem): that size of the loadable segment
  local size
  size=$(readelf -lW "$1" | awk -v flags="$2" -v field="$3" '
    $1 == "LOAD" { f = $7; if ($8 == "E") f = f " E"
      if (f == flags) { print field == "file" ? $5 : $6; exit } }')
  echo $((size))
}
load_count() { readelf -lW "$1" | awk '$1 == "LOAD"' | wc -l; }
state_bytes=$(segment "$build/gcdlcm" RW mem)
code_bytes=$(segment "$out/gcdlcm.stripped" "R E" file)
limit() { # name, input key, reply file, then the extra flags
  local name=$1 key=$2 reply=$3
  shift 3
  "$cc" -nostdlib -static -no-pie -s -DREPLY="\"$reply\"" "$@" -o "$out/$name.$key" "$here/limit.S"
}
laid_out() { # name, input key, then the extra flags: padded until its code is as long as gcdlcm's
  local name=$1 key=$2 pad
  shift 2
  local flags=(-DLAYOUT -DSTATE_BYTES="$state_bytes" "${gcdlcm_link[@]}" "$@")
  limit "$name" "$key" "$out/reply.$key" "${flags[@]}" -DCODE_PAD=0
  pad=$((code_bytes - $(segment "$out/$name.$key" "R E" file)))
  ((pad < 0)) && pad=0
  limit "$name" "$key" "$out/reply.$key" "${flags[@]}" -DCODE_PAD=$pad
}
for input in "${inputs[@]}"; do
  key=${input// /_}
  file=$(input_file "$input")
  "$build/gcdlcm" <"$file" >"$out/reply.$key"
  limit limit "$key" "$out/reply.$key" "${floor_link[@]}"
  laid_out layout "$key"
  laid_out touched "$key" -DTOUCH
  for name in layout touched; do
    if [[ $(load_count "$out/$name.$key") != $(load_count "$build/gcdlcm") ||
      $(segment "$out/$name.$key" "R E" file) != "$code_bytes" ||
      $(segment "$out/$name.$key" RW mem) != "$state_bytes" ]]; then
      echo "bench: the stand-in $name is not laid out as gcdlcm is:" >&2
      readelf -lW "$out/$name.$key" "$build/gcdlcm" | grep -E 'LOAD|^File' >&2
      [[ ${BENCH_OTHER_BUILD:-} == 1 ]] || exit 1
    fi
  done
done

names=(floor limit layout touched gcdlcm stdio python)
command_of() { # name, input key
  case $1 in
    floor) echo "$out/floor" ;;
    limit | layout | touched) echo "$out/$1.$2" ;;
    gcdlcm) echo "$build/gcdlcm" ;;
    stdio) echo "$out/stdio_peer" ;;
    python) echo "$python $here/peer.py" ;;
  esac
}

# --- every stand-in and peer does what gcdlcm does -----------------------------------------
# The peers print the same bytes. The stand-ins also make the same system calls, in the same
# order, with the same arguments and results; only addresses, which differ by layout, and the
# program's own execve are left out of the comparison.
calls_of() { # input file, command...: the system calls of one run
  local input=$1
  shift
  strace -f -o "$out/calls.raw" "$@" <"$input" >/dev/null
  sed -E 's/^[0-9]+ +//; 1{/^execve\(/d}; /^\+\+\+ /d; s/0x[0-9a-f]+/ADDRESS/g' "$out/calls.raw"
}
for input in "${inputs[@]}"; do
  key=${input// /_}
  file=$(input_file "$input")
  for name in stdio python; do
    if ! $(command_of $name "$key") <"$file" | cmp -s - "$out/reply.$key"; then
      echo "bench: $name prints other bytes than gcdlcm for $input" >&2
      exit 1
    fi
  done
  calls_of "$file" "$build/gcdlcm" >"$out/calls.gcdlcm"
  for name in limit layout touched; do
    calls_of "$file" "$out/$name.$key" >"$out/calls.$name"
    if ! diff -u "$out/calls.gcdlcm" "$out/calls.$name" >"$out/calls.diff"; then
      echo "bench: the stand-in $name makes other system calls than gcdlcm for $input:" >&2
      cat "$out/calls.diff" >&2
      [[ ${BENCH_OTHER_BUILD:-} == 1 ]] || exit 1
    fi
  done
done

# --- measurements --------------------------------------------------------------------------
# Every program runs in each round of one alternating run per input, so that the two ratios of
# a column are taken from the same rounds.
declare -A instructions syscalls over_floor over_limit rss hwm faults
load_before=$(cut -d' ' -f1 /proc/loadavg)
for input in "${inputs[@]}"; do
  key=${input// /_}
  file=$(input_file "$input")
  timed=()
  for name in "${names[@]}"; do
    command=$(command_of $name "$key")
    [[ ${#timed[@]} -gt 0 ]] && timed+=(--)
    read -ra words <<<"$command"
    timed+=("${words[@]}")
    instructions[$name/$key]=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null \
      $command <"$file" 2>&1 >/dev/null | sed -n 's/.*Collected : *//p')
    strace -f -c -o "$out/strace.txt" $command <"$file" >/dev/null
    syscalls[$name/$key]=$(awk '$NF == "total" { print $4 }' "$out/strace.txt")
    # The faults of one run differ by one now and then: with what of the image the kernel's
    # fault-around finds in the page cache, and with where in its page the randomised stack
    # starts, so whether the program's frames reach into the page below. The median of 21 runs.
    for _ in {1..21}; do "$out/driver" rss "$file" "$out/launch" $command; done >"$out/rss.txt"
    rss[$name/$key]=$(awk '{ print $2 }' "$out/rss.txt" | sort -n | tail -1)
    faults[$name/$key]=$(awk '{ print $4 }' "$out/rss.txt" | sort -n | sed -n 11p)
    hwm[$name/$key]=$("$out/driver" hwm "$file" $command | awk '{ print $2 }')
  done
  # Program 0 is the floor and program 1 the limit, as names lists them.
  while read -r _ index _ _ _ floor_ratio _ limit_ratio; do
    over_floor[${names[index]}/$key]=$floor_ratio
    over_limit[${names[index]}/$key]=$limit_ratio
  done < <("$out/driver" time "$runs" "$file" "${timed[@]}")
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
row() { # label, then one cell per column: floor, limit, layout, touched, gcdlcm, target, stdio, python
  printf '|'
  printf ' %s |' "$@"
  echo
}
max_of() { # the largest of the named measurement over the inputs
  local -n table=$1
  local name=$2 best=0
  for input in "${inputs[@]}"; do
    ((table[$name/${input// /_}] > best)) && best=${table[$name/${input// /_}]}
  done
  echo "$best"
}
per_input() { # label, table, target: one row per input
  local label=$1 target=$3 input key
  local -n table=$2
  for input in "${inputs[@]}"; do
    key=${input// /_}
    row "$label, ${input/ / and }" "${table[floor/$key]}" "${table[limit/$key]}" \
      "${table[layout/$key]}" "${table[touched/$key]}" "**${table[gcdlcm/$key]}**" "$target" \
      "${table[stdio/$key]}" "${table[python/$key]}"
  done
}
per_program() { # label, table, target: the largest over the inputs
  local label=$1 table=$2 target=$3
  row "$label" "$(max_of "$table" floor)" "$(max_of "$table" limit)" "$(max_of "$table" layout)" \
    "$(max_of "$table" touched)" "**$(max_of "$table" gcdlcm)**" "$target" \
    "$(max_of "$table" stdio)" "$(max_of "$table" python)"
}
# gcdlcm's targets. Each figure is judged as the table prints it, so a ratio printed as 1.051
# misses a target of 1.05.
instruction_target=3000
syscall_target=12
floor_ratio_target=1.05
limit_ratio_target=1.04
fault_target=5
memory_margin_kib=64
installed_size_below=8192
segment_target=2
misses=()
judge() { # what, figure, relation (le, lt or eq), target: a miss is noted for the verdict
  local what=$1 figure=$2 relation=$3 target=$4
  if ! awk -v a="$figure" -v b="$target" -v r="$relation" 'BEGIN {
      exit !((r == "le" && a + 0 <= b + 0) || (r == "lt" && a + 0 < b + 0) || (r == "eq" && a == b))
    }'; then
    local -A sign=([le]="≤" [lt]="<" [eq]="=")
    misses+=("$what: $figure, against a target of ${sign[$relation]} $target")
  fi
}
judge_inputs() { # label, table, relation, target: one figure per input
  local label=$1 relation=$3 target=$4 input
  local -n figures=$2
  for input in "${inputs[@]}"; do
    judge "$label, ${input/ / and }" "${figures[gcdlcm/${input// /_}]}" "$relation" "$target"
  done
}

table() {
  local floor_hwm
  floor_hwm=$(max_of hwm floor)
  row "" floor limit "limit, laid out" "limit, laid out, touched" "**gcdlcm**" target "C stdio" Python
  row --- ---: ---: ---: ---: ---: ---: ---: ---:
  per_input "user-space instructions" instructions "≤ $instruction_target"
  per_input "system calls" syscalls "$syscall_target"
  per_input "wall time / floor" over_floor "≤ $floor_ratio_target"
  per_input "wall time / limit" over_limit "≤ $limit_ratio_target"
  per_program "minor page faults" faults "≤ $fault_target"
  per_program "peak memory, ru_maxrss (KiB)" rss "≤ floor + $memory_margin_kib"
  per_program "peak memory, VmHWM at exit (KiB)" hwm "≤ $((floor_hwm + memory_margin_kib))"
  row "size on disk (bytes)" "$(size_of "$out/floor")" "$(size_of "$out/limit.12_18")" \
    "$(size_of "$out/layout.12_18")" "$(size_of "$out/touched.12_18")" \
    "**$(size_of "$out/gcdlcm.stripped")** installed, $(size_of "$build/gcdlcm") built" \
    "< $installed_size_below installed" "$(size_of "$out/stdio_peer")" \
    "$(size_of "$here/peer.py") + $(size_of "$python_binary") ($(basename "$python_binary"))"
  row "loadable segments" "$(load_count "$out/floor")" "$(load_count "$out/limit.12_18")" \
    "$(load_count "$out/layout.12_18")" "$(load_count "$out/touched.12_18")" \
    "**$(load_count "$build/gcdlcm")**" "$segment_target" "$(load_count "$out/stdio_peer")" \
    "$(load_count "$python_binary")"
  row "dynamic dependencies" none none none none "**$(deps_of "$build/gcdlcm")**" none \
    "$(deps_of "$out/stdio_peer")" "$(deps_of "$python_binary")"
}

verdict() { # one line when every target is met, else a line for each miss
  judge_inputs "user-space instructions" instructions le "$instruction_target"
  judge_inputs "system calls" syscalls eq "$syscall_target"
  judge_inputs "wall time / floor" over_floor le "$floor_ratio_target"
  judge_inputs "wall time / limit" over_limit le "$limit_ratio_target"
  judge "minor page faults" "$(max_of faults gcdlcm)" le "$fault_target"
  judge "peak memory, ru_maxrss (KiB)" "$(max_of rss gcdlcm)" le \
    "$(($(max_of rss floor) + memory_margin_kib))"
  judge "peak memory, VmHWM at exit (KiB)" "$(max_of hwm gcdlcm)" le \
    "$(($(max_of hwm floor) + memory_margin_kib))"
  judge "size installed (bytes)" "$(size_of "$out/gcdlcm.stripped")" lt "$installed_size_below"
  judge "loadable segments" "$(load_count "$build/gcdlcm")" eq "$segment_target"
  judge "dynamic dependencies" "$(deps_of "$build/gcdlcm")" eq none
  if ((${#misses[@]} == 0)); then
    echo "Verdict: gcdlcm meets every target."
  else
    echo "Verdict: gcdlcm misses ${#misses[@]} target(s):"
    echo
    printf -- '- %s\n' "${misses[@]}"
  fi
}

machine="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(nproc) cores,"
machine+=" Linux $(uname -r)"
# The compiler that built this gcdlcm, as its debug information names it.
compiler=$(readelf --debug-dump=info "$build/gcdlcm" 2>/dev/null |
  sed -n 's/.*DW_AT_producer *:.*: //p; s/.*DW_AT_producer *: //p' | head -1)
header="Measured $(date -u +%Y-%m-%d) on $machine, gcdlcm built by ${compiler:-an unnamed compiler}, load average $load_before before the runs and"
header+=" $(cut -d' ' -f1 /proc/loadavg) after; wall times are medians over $runs rounds of one"
header+=" alternating run per input."
result=$(table)
# In this shell, not in a subshell of $(...), so that the misses are still counted below.
verdict >"$out/verdict.md"
{
  echo "$header"
  echo
  echo "$result"
  echo
  cat "$out/verdict.md"
} >"$out/table.md"
cat "$out/table.md"
echo
echo "bench: the table is in $out/table.md; make bench-update puts it into bench/README.md" >&2
((${#misses[@]} == 0))

#!/usr/bin/env bash
# The program's image as exec maps it, checked from its file and program headers.
#
#   check_layout.sh PROGRAM
#
# The kernel runs the file as it is: a 64-bit x86-64 executable linked at its fixed address, with
# no interpreter and nothing to link or relocate at load time. A position-independent program
# would need a loader, or a relocation pass of its own before its first instruction.
#
# A run of the program is mostly exec, exit and the pages in between. Code pages are cheap: the
# kernel maps the code and constants of one segment around the first fault. Every writable page
# costs a fault of its own (a copy at the first write, or a fresh zeroed page), its mapping and
# its teardown, on every run, about a per cent of the whole. So the writable state has a budget
# of pages, and the change that grows it past the budget fails here, where its cost can be
# weighed, and not only in the benchmark. A segment both writable and executable would save a
# mapping at the price of code that can be written to, and is refused whatever it saves.
set -euo pipefail
# readelf's words are read, not translated ones.
export LC_ALL=C

LoadSegmentBudget=2
WritablePageBudget=1
PageSize=4096

program=${1:?usage: check_layout.sh PROGRAM}
headers=$(readelf -lW "$program")

failures=()
file_header=$(readelf -hW "$program")
field() { sed -n "s/^ *$1: *//p" <<<"$file_header"; }
[[ $(field Class) == ELF64 ]] || failures+=("not a 64-bit program (class $(field Class))")
[[ $(field Machine) == *X86-64 ]] || failures+=("not an x86-64 program ($(field Machine))")
case $(field Type) in
  EXEC*) ;;
  DYN*) failures+=("position independent (type $(field Type)): it must be linked at a fixed address") ;;
  *) failures+=("not an executable (type $(field Type))") ;;
esac

loads=0 writable_pages=0 writable_bytes=0
while read -r type _ address _ _ memory_size flags; do
  flags=${flags% *} # the alignment is the last word
  flags=${flags// /}
  case $type in
    LOAD) ((loads += 1)) ;;
    INTERP | DYNAMIC) failures+=("a $type header: the program must be static and need no loader") ;;
    *) continue ;;
  esac
  if [[ $flags == *W*E* ]]; then
    failures+=("the segment at $address is both writable and executable")
  fi
  if [[ $flags == *W* && $type == LOAD ]] && ((memory_size > 0)); then
    ((writable_pages += (address + memory_size - 1) / PageSize - address / PageSize + 1))
    ((writable_bytes += memory_size))
  fi
done <<<"$(grep -E '^ +[A-Z_]+ +0x' <<<"$headers")"

((loads > 0)) || failures+=("no loadable segment")
if ((loads > LoadSegmentBudget)); then
  failures+=("$loads loadable segments, more than the $LoadSegmentBudget of code and state")
fi
if ((writable_pages > WritablePageBudget)); then
  failures+=("the writable state ($writable_bytes bytes) spans $writable_pages pages in memory, \
more than the budget of $WritablePageBudget")
fi

if ((${#failures[@]} > 0)); then
  for failure in "${failures[@]}"; do echo "$program: $failure"; done >&2
  grep -E '^ +(Type|LOAD|GNU_RELRO|INTERP|DYNAMIC) ' <<<"$headers" >&2
  exit 1
fi
echo "$program: $loads loadable segments, $writable_bytes bytes of writable state in" \
  "$writable_pages of $WritablePageBudget pages"

#!/usr/bin/env bash
# A real report, through tools/symbolize: every address gets its routine, the error's own
# address the source line of the statement that failed, named from the top of the tree; through
# a link from another folder the symbolizer still finds the program and its debug file, and it
# takes any file name, one that begins with a dash too; a file that is no program is refused in
# the symbolizer's own words, a report whose addresses are not the program's is printed with a
# warning and a status of its own, and every line that holds no address comes out byte for byte.
# Its options answer as a command's do, and at a terminal it says what it waits for; a walk
# through the kernel's signal frame names the restorer; a report past the limit of a command
# line resolves whole, a long line too, and a lookup that fails is an error.
#   symbolize_test.sh SOURCE BUILD PROGRAM
set -uo pipefail
source_dir=$1 build_dir=$2 program=$3
# shellcheck source-path=SCRIPTDIR source=test_kit.sh
source "$(dirname "$0")/test_kit.sh"
need addr2line readelf objcopy perl script
cd "$source_dir" || exit 1

# Checks a symbolized report of CalculatorMain: its error line resolved, the walk ending in
# _start, the closing empty line kept. Prints the report for the log.
check_resolved() { # WHAT FILE
  local first
  echo "--- $1"
  cat "$2"
  first=$(sed -n 2p "$2")
  [[ $first == *CalculatorMain\ at\ calculator/* ]] || fail "$1" "error address not in CalculatorMain"
  [[ $(tail -n 2 "$2" | head -n 1) == *"  _start" ]] || fail "$1" "the walk does not end in _start"
  [[ -z $(tail -n 1 "$2") ]] || fail "$1" "the report's empty last line is gone"
}

# input | exit status | the file and the source text of the error's own place
cases=(
  'abc\n|106|calculator/calculator_main.cpp|CheckIo'
  '0\n0\n|200|calculator/arithmetic.h|/'
  '40000\n|201|calculator/calculator_main.cpp|CheckNumberRange'
)
for case in "${cases[@]}"; do
  IFS='|' read -r input status source statement <<<"$case"
  # shellcheck disable=SC2059 # the input is a format
  printf "$input" | "$program" 2>"$work/report" >/dev/null
  got=$?
  [[ $got == "$status" ]] || fail "$input" "exit status $got, expected $status"
  tools/symbolize -e "$program" <"$work/report" >"$work/symbolized" 2>"$work/errors"
  check_resolved "$input" "$work/symbolized"
  # A report that is not typed at a terminal needs no word about where it is read from.
  [[ -s $work/errors ]] && fail "$input" "says '$(cat "$work/errors")'"
  first=$(sed -n 2p "$work/symbolized")
  # The innermost place: FILE:LINE right after the routine's name.
  if [[ $first =~ \ at\ ([a-z_/]+\.(cpp|h)):([0-9]+) ]]; then
    file=${BASH_REMATCH[1]} line=${BASH_REMATCH[3]}
    [[ $file == "$source" ]] || fail "$input" "source $file, expected $source"
    text=$(sed -n "${line}p" "$file" 2>/dev/null)
    [[ $text == *"$statement"* ]] || fail "$input" "$file:$line is '$text', expected '$statement'"
  else
    fail "$input" "no source line on '$first'"
  fi
  [[ $(wc -l <"$work/symbolized") == $(wc -l <"$work/report") ]] || fail "$input" "lines lost"
  # Alone, the error's line is looked up once, as a walked line of a report is: it must name
  # the same routines as within its report.
  alone=$(head -n 1 "$work/report" | tools/symbolize -e "$program")
  [[ $alone == "$(head -n 1 "$work/symbolized")" ]] ||
    fail "$input" "alone the error's line resolves to '$alone'"
  # Captured from a terminal the report has CR LF line ends: it resolves alike, and each line
  # keeps its CR at its end.
  sed 's/$/\r/' "$work/report" | tools/symbolize -e "$program" >"$work/crlf"
  sed 's/$/\r/' "$work/symbolized" | cmp -s - "$work/crlf" ||
    fail "$input" "with CR LF line ends the report resolves otherwise"
done

# --- Through a link from another folder ---

# An installed root, the program stripped beside the symbolizer and its debug file under
# lib/debug, and a copy of the tree's tools/ beside this build.
"$source_dir/packaging/install" --strip "$build_dir" "$work/root" /usr "$work/record" >/dev/null || exit 1
mkdir -p "$work/tree/tools" "$work/links" "$work/away"
ln -s "$build_dir" "$work/tree/build"
cp tools/symbolize "$work/tree/tools/"
ln -s "$work/tree/tools/symbolize" "$work/links/tree"
ln -s ../root/usr/bin/gcdlcm-symbolize "$work/links/installed"
ln -s installed "$work/links/chained"
printf 'abc\n' | "$program" 2>"$work/report" >/dev/null

# link | options
cases=(
  "tree|"
  "installed|"
  "installed|-e $work/root/usr/bin/gcdlcm"
  "chained|"
  "chained|-e ../root/usr/bin/gcdlcm"
)
for case in "${cases[@]}"; do
  IFS='|' read -r link options <<<"$case"
  # shellcheck disable=SC2086 # the options are words
  (cd "$work/away" && "$work/links/$link" $options) <"$work/report" >"$work/symbolized" 2>"$work/errors"
  got=$?
  [[ $got == 0 ]] || { fail "$case" "exit status $got:"; cat "$work/errors"; continue; }
  check_resolved "through the link $case" "$work/symbolized"
done

# --- Any file name ---

# Names that the symbolizer, or a tool it runs, could take for options.
mkdir "$work/names"
for name in -gcdlcm -- -e; do
  cp "$program" "$work/names/$name"
  (cd "$work/names" && "$source_dir/tools/symbolize" -e "$name") <"$work/report" \
    >"$work/symbolized" 2>"$work/errors"
  got=$?
  [[ $got == 0 ]] || { fail "-e $name" "exit status $got:"; cat "$work/errors"; continue; }
  check_resolved "-e $name" "$work/symbolized"
done

# --- A report that is not the program's ---

# The same program with its code 1 MiB higher, as another build may lie; and the program's own
# report with one walked address beyond its code.
objcopy --change-addresses 0x100000 "$program" "$work/elsewhere"
# shellcheck disable=SC2016 # a report's address, as printed
sed '3s/\$[0-9A-F]\{16\}/$0000000000A00000/' "$work/report" >"$work/foreign"

# file | report | the address the warning names
cases=(
  "$work/elsewhere|$work/report|\$$(sed -n 's/.* at \$\([0-9A-F]*\)$/\1/p' "$work/report")"
  "$program|$work/foreign|\$0000000000A00000"
)
for case in "${cases[@]}"; do
  IFS='|' read -r file report named <<<"$case"
  tools/symbolize -e "$file" <"$report" >"$work/symbolized" 2>"$work/errors"
  got=$?
  [[ $got == 3 ]] || fail "$file, $report" "exit status $got, expected 3"
  # Printed all the same, line for line.
  [[ $(wc -l <"$work/symbolized") == $(wc -l <"$report") ]] || fail "$file, $report" "lines lost"
  errors=$(cat "$work/errors")
  [[ $errors == "symbolize: $named lies outside the code of $file: "* ]] ||
    fail "$file, $report" "says '$errors', not that $named lies outside the code of $file"
done

# --- A file that is no program ---

# shellcheck disable=SC2016 # a report's line, as printed
echo 'Runtime error 106 at $00000000004001B9' >"$work/text"
: >"$work/empty"
mkdir "$work/folder" "$work/nowhere"
objcopy --strip-debug --remove-section=.note.gnu.build-id "$program" "$work/bare"

# file | further options | the symbolizer's words
cases=(
  "$work/text||is no program: not an ELF file"
  "$work/empty||is no program: not an ELF file"
  "$work/folder||is no program: not an ELF file"
  "$work/bare||has neither debug information nor a build-id"
  "$work/root/usr/bin/gcdlcm|-d $work/nowhere|no debug information for"
)
for case in "${cases[@]}"; do
  IFS='|' read -r file options words <<<"$case"
  # shellcheck disable=SC2086 # the options are words
  tools/symbolize -e "$file" $options <"$work/report" >"$work/symbolized" 2>"$work/errors"
  got=$?
  [[ $got == 1 ]] || fail "$file" "exit status $got, expected 1"
  [[ -s $work/symbolized ]] && fail "$file" "printed a report"
  errors=$(cat "$work/errors")
  [[ $errors == "symbolize: "* && $errors == *"$file"* && $errors == *"$words"* ]] ||
    fail "$file" "says '$errors', not in its own words that $file $words"
done

# --- The options ---

usage_lines=$'usage: symbolize [-e FILE] [-d DIR] < report\n       symbolize -h | --help | --version'
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
# options ; status ; the start of standard output ; the end of standard error
cases=(
  "-h;0;$usage_lines;"
  "--help;0;$usage_lines;"
  "--version;0;symbolize (gcdlcm) $version;"
  "--verbose;2;;symbolize: unknown option --verbose"$'\n'"$usage_lines"
  "--help=all;2;;symbolize: unknown option --help=all"$'\n'"$usage_lines"
  "-x;2;;$usage_lines"
  "-e;2;;$usage_lines"
  "a report;2;;$usage_lines"
)
for case in "${cases[@]}"; do
  IFS=';' read -r -d '' options status output errors <<<"$case"
  errors=${errors%$'\n'}
  # shellcheck disable=SC2086 # the options are words
  tools/symbolize $options <"$work/report" >"$work/out" 2>"$work/errors"
  got=$?
  [[ $got == "$status" ]] || fail "$options" "exit status $got, expected $status"
  [[ $(cat "$work/out") == "$output"* ]] || fail "$options" "prints '$(cat "$work/out")'"
  [[ -z $output && -s $work/out ]] && fail "$options" "prints '$(cat "$work/out")'"
  [[ $(cat "$work/errors") == *"$errors" ]] || fail "$options" "says '$(cat "$work/errors")'"
  [[ -z $errors && -s $work/errors ]] && fail "$options" "says '$(cat "$work/errors")'"
done
# The help is the same whichever way it is asked for, and more than the usage.
[[ $(tools/symbolize -h) == "$(tools/symbolize --help)" ]] || fail "--help" "is not what -h prints"
(($(tools/symbolize --help | wc -l) > 2)) || fail "--help" "names no option"

# --- At a terminal ---

# A terminal at standard input gets one line on standard error before the report is read; the
# terminal's end of input (Ctrl-D) ends the report, an empty one here.
# script hands its command to a shell, so the program's path, which may hold any character,
# reaches it through the environment.
# shellcheck disable=SC2016 # expanded by script's shell
printf '\004' | PROGRAM=$program script -q -e -c 'tools/symbolize -e "$PROGRAM"' /dev/null >"$work/typescript"
got=$?
[[ $got == 0 ]] || fail "a terminal" "exit status $got"
hint=$(tr -d '\r' <"$work/typescript" | grep -c '^symbolize: .*Ctrl-D')
[[ $hint == 1 ]] || { fail "a terminal" "no hint that the report is read from it:"; cat "$work/typescript"; }

# --- A walk through the kernel's signal frame ---

# Two fault signals pending when the program unblocks them: the second is taken inside the
# handling of the first, and its report walks through the signal frame, whose return address is
# the restorer's first byte.
restorer=$(readelf -sW "$program" | awk '$8 == "_ZN6kernel14SignalRestorerEv" { print toupper($2) }')
[[ -n $restorer ]] || fail "signal frame" "the program has no kernel::SignalRestorer"
perl -MPOSIX -e 'sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGFPE, SIGSEGV)) or die;
  kill "FPE", $$; kill "SEGV", $$; exec { $ARGV[0] } @ARGV or die' "$program" </dev/null >/dev/null 2>"$work/report"
got=$?
[[ $got == 216 ]] || fail "signal frame" "exit status $got, expected 216"
tools/symbolize -e "$program" <"$work/report" >"$work/symbolized"
frame=$(grep -F "\$$restorer" "$work/symbolized")
echo "--- two faults:"
cat "$work/symbolized"
[[ $frame == "  \$$restorer  kernel::SignalRestorer() (the kernel's signal frame)" ]] ||
  fail "signal frame" "the restorer's line reads '$frame'"

# --- A report longer than a command line ---

# With a small stack the limit of a command line's arguments is small too (a quarter of it):
# every address of this report together passes it many times over. Not smaller than 1 MiB:
# Debian 13's wc, which the symbolizer runs, needs more than half of that for itself.
printf 'abc\n' | "$program" 2>"$work/report" >/dev/null
tools/symbolize -e "$program" <"$work/report" >"$work/resolved"
walked=$(sed -n 3p "$work/report") walked_resolved=$(sed -n 3p "$work/resolved")
lines=20000
{
  head -n 3 "$work/report"
  for ((i = 0; i < lines; i++)); do echo "$walked"; done
} >"$work/large"
(ulimit -s 1024 && tools/symbolize -e "$program") <"$work/large" >"$work/symbolized" 2>"$work/errors"
got=$?
[[ $got == 0 ]] || { fail "large report" "exit status $got:"; cat "$work/errors"; }
{
  head -n 3 "$work/resolved"
  for ((i = 0; i < lines; i++)); do echo "$walked_resolved"; done
} | cmp -s - "$work/symbolized" || fail "large report" "not every line resolved as in the report"

# --- A lookup that fails ---

# addr2line in the symbolizer's stead: one that fails, one that answers nothing.
mkdir "$work/failing" "$work/mute"
printf '#!/bin/sh\necho "addr2line: out of memory" >&2\nexit 1\n' >"$work/failing/addr2line"
printf '#!/bin/sh\ncat >/dev/null\n' >"$work/mute/addr2line"
chmod +x "$work/failing/addr2line" "$work/mute/addr2line"
# the folder of the stand-in | the symbolizer's words
cases=(
  "failing|could not look up the addresses"
  "mute|answered 0 of"
)
for case in "${cases[@]}"; do
  IFS='|' read -r folder words <<<"$case"
  PATH=$work/$folder:$PATH tools/symbolize -e "$program" <"$work/report" >"$work/symbolized" 2>"$work/errors"
  got=$?
  [[ $got == 1 ]] || fail "$folder addr2line" "exit status $got, expected 1"
  [[ -s $work/symbolized ]] && fail "$folder addr2line" "printed a report"
  grep -q "^symbolize: .*$words" "$work/errors" || fail "$folder addr2line" "says '$(cat "$work/errors")'"
done

# --- A long line ---

# Ending in an address, it is resolved like any other line; what comes before passes as it is.
{ head -c 1000000 /dev/zero | tr '\0' '$'; echo "$walked"; } >"$work/long"
tools/symbolize -e "$program" <"$work/long" >"$work/symbolized"
{ head -c 1000000 /dev/zero | tr '\0' '$'; echo "$walked_resolved"; } | cmp -s - "$work/symbolized" ||
  fail "long line" "not resolved as the same address alone"

# --- Lines that hold no address pass byte for byte ---

# printf format of the input
# shellcheck disable=SC2016 # a report's addresses, as printed
cases=(
  'a line with a CR LF end\r\n'
  'a CR\rinside a line\n'
  'a NUL\0byte\n'
  'bytes above 127: \303\251 \377\376\n'
  'tabs\tand trailing blanks \t \n'
  'what sed or printf would take as commands: \\ \\n %%s & / \\1\n'
  '  $00000000004001B9 an address not at the end\n'
  '  $00000000004001B9\r\r\n'
  '  $4001B9\n'
  '\r\n\n\r'
  'no line end at the end'
)
for case in "${cases[@]}"; do
  # shellcheck disable=SC2059 # the case is the format
  printf "$case" >"$work/line"
  tools/symbolize -e "$program" <"$work/line" >"$work/passed"
  cmp -s "$work/line" "$work/passed" || {
    fail "$case" "changed:"
    od -c "$work/passed"
  }
done

finish

#!/usr/bin/env bash
# A real report, through tools/symbolize: every address gets its routine, the error's own
# address the source line of the statement that failed, named from the top of the tree.
#   symbolize_test.sh SOURCE BUILD PROGRAM
set -uo pipefail
source_dir=$1 program=$3
# shellcheck source-path=SCRIPTDIR source=test_kit.sh
source "$(dirname "$0")/test_kit.sh"
need addr2line
cd "$source_dir" || exit 1

# input | exit status | the file and the source text of the error's own place
cases=(
  'abc\n|106|calculator/calculator_main.cpp|CheckIo'
  '0\n0\n|200|calculator/arithmetic.h|/'
  '40000\n|201|calculator/calculator_main.cpp|CheckNumberRange'
)
for case in "${cases[@]}"; do
  IFS='|' read -r input status source statement <<<"$case"
  printf "$input" | "$program" 2>"$work/report" >/dev/null
  got=$?
  [[ $got == "$status" ]] || fail "$input" "exit status $got, expected $status"
  tools/symbolize -e "$program" <"$work/report" >"$work/symbolized"
  # Kept whole, with the empty line that ends the report.
  symbolized=$(cat "$work/symbolized"; echo .)
  symbolized=${symbolized%.}
  echo "--- $input"
  printf '%s' "$symbolized"
  first=$(sed -n 2p <<<"$symbolized")
  [[ $first == *CalculatorMain* ]] || fail "$input" "error address not in CalculatorMain"
  # The innermost place: FILE:LINE right after the routine's name.
  if [[ $first =~ \ at\ ([a-z_/]+\.(cpp|h)):([0-9]+) ]]; then
    file=${BASH_REMATCH[1]} line=${BASH_REMATCH[3]}
    [[ $file == "$source" ]] || fail "$input" "source $file, expected $source"
    text=$(sed -n "${line}p" "$file" 2>/dev/null)
    [[ $text == *"$statement"* ]] || fail "$input" "$file:$line is '$text', expected '$statement'"
  else
    fail "$input" "no source line on '$first'"
  fi
  [[ $(tail -n 2 "$work/symbolized" | head -n 1) == *"  _start" ]] ||
    fail "$input" "the walk does not end in _start"
  [[ -z $(tail -n 1 "$work/symbolized") ]] || fail "$input" "the report's empty last line is gone"
  [[ $(wc -l <"$work/symbolized") == $(wc -l <"$work/report") ]] || fail "$input" "lines lost"
done

# Text that is no report passes through unchanged.
[[ $(printf 'hello\n' | tools/symbolize -e "$program") == hello ]] || fail other "text changed"

finish

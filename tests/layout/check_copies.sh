#!/usr/bin/env bash
# Every copy of a fact that the documents, the installed package's tests and the bench keep by
# hand holds what the fact's home says, so that a new exit status, a new fault signal or a new
# word of the dialogue fails here until each copy follows:
#   - the exit statuses that docs/behaviour.md and gcdlcm.1 list are the numbers of
#     console/run_time_errors.h, and 0;
#   - the fault signals that the documents name are the signals of process::FaultTable
#     (process/fault_table.h): the first paragraph on them in each document names each one, a
#     table row that gives a status for some of them names all that end with that status, and a
#     count of them in words ("these four signals", "four `rt_sigaction`", "four at once, 28 KiB",
#     where 28 is the first fault's need and the further ones') is their number; bench/limit.S
#     installs and unblocks the same signals;
#   - the dialogue that README.md and gcdlcm.1 print as a terminal session, and that
#     debian/tests and tests/packaging/fresh_machine.sh expect, is the program's own, as PROGRAM
#     writes it.
#
#   check_copies.sh ROOT PROGRAM
#
# The homes are read as the code writes them: `inline constexpr std::uint16_t Name = N;` for a
# status, `{kernel::SigName, flags, console::run_time_error::Name}` for a row of the table, and
# `inline constexpr int SigName = N;` for a signal's number; a home that yields nothing stops the
# check, so that a new spelling cannot make it pass unread.
set -euo pipefail

usage="usage: check_copies.sh ROOT PROGRAM"
root=${1:?$usage} program=${2:?$usage}
export LC_ALL=C
failures=()
complain() { failures+=("$*"); }
broken() { echo "check_copies: $*" >&2; exit 2; }

# --- The homes ---

statuses_home=console/run_time_errors.h table_home=process/fault_table.h
numbers_home=kernel/system_calls.h
declare -A status_named
while read -r name number; do
  status_named[$name]=$number
done < <(sed -nE 's/^inline constexpr std::uint16_t ([A-Za-z]+) = ([0-9]+);.*/\1 \2/p' \
  "$root/$statuses_home")
((${#status_named[@]} > 0)) || broken "no status read from $statuses_home"
statuses=$( (echo 0; printf '%s\n' "${status_named[@]}") | sort -nu)

declare -A signal_number
while read -r name number; do
  signal_number[SIG${name^^}]=$number
done < <(sed -nE 's/^inline constexpr int Sig([A-Z][a-z]+) = ([0-9]+);.*/\1 \2/p' "$root/$numbers_home")

# The table's rows, one a line: Name;flags;NumberName.
rows=$(sed -n '/FaultTable\[\] = {/,/^};/p' "$root/$table_home" | tr -d '\n' |
  grep -oE '\{kernel::Sig[A-Za-z]+,[^}]*\}' |
  sed -E 's/\{kernel::Sig([A-Za-z]+), *(.*), *console::run_time_error::([A-Za-z]+)\}/\1;\2;\3/')
[[ -n $rows ]] || broken "no row read from $table_home"
declare -A sent_status  # what each signal becomes with no flags: sent, or a fault of its own
handled=() install_order=()
while IFS=';' read -r name flags number_name; do
  signal=SIG${name^^}
  [[ -n ${signal_number[$signal]:-} ]] || broken "$signal has no number in $numbers_home"
  [[ -n ${status_named[$number_name]:-} ]] || broken "$number_name is no status of $statuses_home"
  if [[ -z ${sent_status[$signal]+set} ]]; then
    handled+=("$signal") install_order+=("${signal_number[$signal]}")
    sent_status[$signal]=
  fi
  [[ $flags == 0 ]] && sent_status[$signal]=${status_named[$number_name]}
done <<<"$rows"
count=${#handled[@]}
handled_list=$(printf '%s\n' "${handled[@]}" | sort)

# --- Exit statuses ---

# The statuses a document lists, one a line, from the lines given on standard input.
numbers_of() { grep -oE '[0-9]+' | sort -nu; }
compare_statuses() { # DOCUMENT LISTED
  local missing extra
  missing=$(comm -23 <(echo "$statuses") <(echo "$2") | paste -sd ' ')
  extra=$(comm -13 <(echo "$statuses") <(echo "$2") | paste -sd ' ')
  [[ -z $missing ]] || complain "$1: exit status $missing of $statuses_home not listed"
  [[ -z $extra ]] || complain "$1: exit status $extra listed, which $statuses_home does not give"
}
# The first cell of each row of the table under "## Exit statuses".
compare_statuses docs/behaviour.md "$(sed -n '/^## Exit statuses/,/^## /p' "$root/docs/behaviour.md" |
  sed -nE 's/^\| ([0-9][0-9, ]*) \|.*/\1/p' | numbers_of)"
# Each tag of the section EXIT STATUS: a .B line after .TP.
compare_statuses gcdlcm.1 "$(sed -n '/^\.SH EXIT STATUS/,/^\.SH [^E]/p' "$root/gcdlcm.1" |
  sed -n '/^\.TP/{n;s/^\.B //p}' | numbers_of)"

# --- Fault signals ---

named_signals() { { grep -oE '\bSIG[A-Z]+\b' || true; } | sort -u; }
only_handled() { comm -12 <(echo "$handled_list") -; }

# The first paragraph of a section, the lines from HEADING to the first empty line (Markdown) or
# the next paragraph macro (a manual page).
first_paragraph() { # DOCUMENT HEADING
  awk -v heading="$2" '
    !inside && $0 == heading { inside = 1; next }
    inside && (/^$/ || /^\.(PP|SH|SS|TP|IP)/) { if (seen) exit; next }
    inside { seen = 1; print }' "$root/$1"
}
for place in "docs/behaviour.md|## Fault signals" "docs/signal-safety.md|# Signal safety" \
  "gcdlcm.1|.SH SIGNALS"; do
  document=${place%%|*} heading=${place#*|}
  named=$(first_paragraph "$document" "$heading" | named_signals)
  [[ -n $named ]] || broken "$document: no paragraph under '$heading' names a signal"
  missing=$(comm -23 <(echo "$handled_list") <(echo "$named") | paste -sd ' ')
  extra=$(comm -13 <(echo "$handled_list") <(echo "$named") | paste -sd ' ')
  [[ -z $missing ]] || complain "$document: the fault signals under '$heading' leave out $missing"
  [[ -z $extra ]] || complain "$document: the fault signals under '$heading' name $extra, which" \
    "$table_home does not handle"
done

# A table whose rows give statuses: each row that names handled signals names every handled
# signal that ends with its status, and each handled signal has such a row.
by_status() { # DOCUMENT HEADING HOW: "first" (the status is the first cell) or "status N"
  local document=$1 heading=$2 how=$3 row status named wanted covered=""
  while read -r row; do
    named=$(named_signals <<<"$row" | only_handled)
    [[ -n $named ]] || continue
    if [[ $how == first ]]; then
      status=$(sed -nE 's/^\| ([0-9]+)[ ,].*/\1/p' <<<"$row")
    else
      status=$(grep -oE 'status [0-9]+' <<<"$row" | head -n 1 | grep -oE '[0-9]+' || true)
    fi
    [[ -n $status ]] || continue
    wanted=$(for signal in "${handled[@]}"; do
      if [[ ${sent_status[$signal]} == "$status" ]]; then echo "$signal"; fi
    done | sort)
    [[ $named == "$wanted" ]] || complain "$document: the row '${row:0:60}' names" \
      "$(paste -sd ' ' <<<"$named") for status $status, which $table_home gives" \
      "$(paste -sd ' ' <<<"${wanted:-no signal}")"
    covered+=" $named"
  done < <(sed -n "/^$heading\$/,/^## /p" "$root/$document" | grep '^|')
  for signal in "${handled[@]}"; do
    [[ $covered == *"$signal"* ]] || complain "$document: no row under '$heading' gives $signal's status"
  done
}
by_status docs/behaviour.md "## Exit statuses" first
by_status docs/behaviour.md "## When the surroundings fail" status

# Counts in words, read a paragraph at a time, since lines break sentences anywhere.
words=(zero one two three four five six seven eight nine ten eleven twelve)
number_of() { local i; for i in "${!words[@]}"; do if [[ ${words[i]} == "${1,,}" ]]; then echo "$i"; fi; done; }
word='(one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve)'
paragraphs() { # DOCUMENT: one a line; a manual page's requests end a paragraph
  if [[ $1 == *.1 ]]; then sed 's/^\..*//' "$root/$1"; else cat "$root/$1"; fi |
    awk 'BEGIN { RS = "" } { gsub(/\n/, " "); print }'
}
for document in README.md docs/behaviour.md docs/signal-safety.md gcdlcm.1 bench/README.md; do
  while read -r paragraph; do
    while read -r phrase; do
      [[ -n $phrase ]] || continue
      said=$(grep -owiE "$word" <<<"$phrase" | head -n 1)
      [[ $(number_of "$said") == "$count" ]] ||
        complain "$document: '$phrase' counts the fault signals, which are ${words[count]}"
    done < <(grep -owiE "(the|these) $word (fault )?signals|$word \`rt_sigaction\`" <<<"$paragraph" || true)
    # "below about 16 KiB ... about 4 KiB more: four at once, 28 KiB"
    [[ $paragraph =~ $word\ at\ once,\ ([0-9]+)\ KiB ]] || continue
    said=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
    if [[ ! $paragraph =~ below\ about\ ([0-9]+)\ KiB ]]; then
      complain "$document: '$said at once, $total KiB' follows no need of the first fault"
      continue
    fi
    first=${BASH_REMATCH[1]}
    if [[ ! $paragraph =~ about\ ([0-9]+)\ KiB\ more ]]; then
      complain "$document: '$said at once, $total KiB' follows no need of each further fault"
      continue
    fi
    further=${BASH_REMATCH[1]} need=$((first + further * (count - 1)))
    [[ $(number_of "$said") == "$count" && $total == "$need" ]] ||
      complain "$document: '$said at once, $total KiB': the ${words[count]} fault signals at" \
        "once need $first + $further x $((count - 1)) = $need KiB"
  done < <(paragraphs "$document")
done

# bench/limit.S: one action for each signal, in the order start-up installs them, whose mask,
# like the unblock's set, holds all of them: each written as "movq $0x..., N(%rbx)  # {ILL, ...}".
mask=0
for signal in "${handled[@]}"; do mask=$((mask | 1 << (${signal_number[$signal]} - 1))); done
limit=bench/limit.S
installed=$(sed -nE 's/^ *\.irp signal, *([0-9, ]+[0-9]).*/\1/p' "$root/$limit" | tr -d ' ')
[[ $installed == "$(IFS=,; echo "${install_order[*]}")" ]] ||
  complain "$limit: installs the signals ${installed:-(none found)}, the table" \
    "$(IFS=,; echo "${install_order[*]}")"
set_line='^ *movq [$](0x[0-9a-f]+), [0-9]*[(]%rbx[)] *# [{](.*)[}]'
abbreviations=$(paste -sd ' ' <<<"${handled_list//SIG/}")
sets=0
while read -r written said; do
  ((sets += 1))
  ((written == mask)) || complain "$limit: the mask $written is not the table's" \
    "$(printf '0x%x' "$mask")"
  [[ $(tr -d ',' <<<"$said" | tr ' ' '\n' | sort | paste -sd ' ') == "$abbreviations" ]] ||
    complain "$limit: a mask says {$said}, the table's signals are ${handled[*]}"
done < <(sed -nE "s/$set_line.*/\1 \2/p" "$root/$limit")
((sets == 2)) || complain "$limit: the action's mask and the unblock's set are not both written" \
  "as 'movq \$0x..., N(%rbx)  # {...}'"

# --- The dialogue ---

# shellcheck disable=SC2059 # the input is written as a printf format
run() { printf "$1" | "$program" 2>/dev/null || true; }
dialogue=$(run '12\n18\n\n')
first_prompt=$(run 'abc\n')
both_prompts=$(run '12\nabc\n')
[[ -n $first_prompt && $both_prompts == "$first_prompt"* && $dialogue == "$both_prompts"* ]] ||
  broken "$program does not write its prompts as a dialogue does"
# At a terminal the typed numbers and the last empty line follow the prompts as echoed.
terminal="${first_prompt}12
${both_prompts#"$first_prompt"}18
${dialogue#"$both_prompts"}
"
zero_line=$(run '0\n0\n' | head -n 1)

# Whether a document holds the lines of TEXT in a row: in a manual page, with its escapes undone.
holds_lines() { # DOCUMENT TEXT
  local undo=(cat)
  [[ $1 == *.1 ]] && undo=(sed -e 's/\\(aq/'"'"'/g' -e 's/\\-/-/g' -e 's/\\e/\\/g')
  "${undo[@]}" "$root/$1" | want=$2 awk '
    BEGIN { n = split(ENVIRON["want"], line, "\n") }
    { got[NR] = $0 }
    END { for (i = 1; i + n - 1 <= NR; i++) { for (j = 1; j <= n && got[i + j - 1] == line[j]; j++);
            if (j > n) exit 0 }
          exit 1 }'
}
holds_text() { grep -qF -- "$2" "$root/$1"; }  # DOCUMENT TEXT: on one line
printf_form() { local text=${1//\\/\\\\}; echo "${text//$'\n'/\\n}"; }

for document in README.md gcdlcm.1; do
  holds_lines "$document" "$terminal" ||
    complain "$document: prints no terminal session of 12 and 18 as the program writes it"
done
holds_text debian/tests/dialogue "'$(printf_form "$dialogue")\\n'" ||
  complain "debian/tests/dialogue: does not expect the dialogue of 12 and 18 as the program writes it"
holds_text debian/tests/runtime-error "'$zero_line'" ||
  complain "debian/tests/runtime-error: does not expect the first line of 0 and 0 as the program writes it"
holds_lines tests/packaging/fresh_machine.sh "expected='$dialogue'" ||
  complain "tests/packaging/fresh_machine.sh: does not expect the dialogue of 12 and 18 as the program writes it"

if ((${#failures[@]} > 0)); then
  printf '%s\n' "${failures[@]}"
  echo "check_copies: the copies above no longer hold what their homes say"
  exit 1
fi
echo "check_copies: ${#status_named[@]} statuses, the fault signals (${handled[*]}) and the" \
  "dialogue are as their homes give them in every copy"

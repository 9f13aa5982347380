#!/usr/bin/env bash
# Every session that the manual pages, the README and docs/behaviour.md print, a line
# "$ command" and the lines it prints below it, is run as printed in sh and in bash. A line
# without a code address must come out exactly as printed. A report line carries addresses, and
# the source lines they resolve to, that move whenever the code or the compiler does, so it is
# held to what stays: the printed form and error number; addresses inside the program's
# routines, equal where the printed ones are equal; and where the page shows it resolved, the
# same routines in the same files, the error's own line holding the statement that raises that
# error and each caller's line the call of the routine inlined into it. The manual pages'
# commands run against the installed files (a root installed into a scratch folder, on PATH),
# the Markdown documents' from the top of a tree holding this build as build/ and
# tools/symbolize.
#   examples_test.sh SOURCE BUILD [PROGRAM]
# `make examples` renews the printed addresses and source lines from a run of this build, and
# `make check-examples` fails where renewing them would change a line, naming each:
#   examples_test.sh --rewrite SOURCE BUILD
#   examples_test.sh --current SOURCE BUILD
set -uo pipefail
rewrite=false current=false
[[ ${1-} == --rewrite ]] && { rewrite=true; shift; }
[[ ${1-} == --current ]] && { rewrite=true current=true; shift; }
source_dir=$(cd "$1" && pwd) build_dir=$(cd "$2" && pwd)
# shellcheck source-path=SCRIPTDIR source=test_kit.sh
source "$(dirname "$0")/test_kit.sh"
need groff readelf
program=$build_dir/gcdlcm

"$source_dir/packaging/install" --strip "$build_dir" "$work/root" /usr "$work/record" >/dev/null || exit 1
mkdir -p "$work/tree/tools"
ln -s "$build_dir" "$work/tree/build"
cp "$source_dir/tools/symbolize" "$work/tree/tools/"
export PATH=$work/root/usr/bin:$PATH

documents=(gcdlcm.1 gcdlcm-symbolize.1 README.md docs/behaviour.md)
# Writes each session of a document as NAME.N.command, NAME.N.expected and NAME.N.where, the
# document's line number of each expected line, in $work/sessions; NAME is the document's path
# with - for /. In the manual pages a session lies in a .nf block and is read with the page's
# escapes undone; in a Markdown document it lies in a fenced block. A manual page breaks an
# output line too long for its width at single blanks, and each further piece is a line of its
# own that begins with \& (which prints nothing) and four blanks: the piece is read as the rest
# of the line before, and its line number goes into NAME.continued.
session_name() { echo "${1//\//-}"; }
mkdir "$work/sessions"
# The room of such a line: 80 columns less the indentation of a session in a manual page.
page_room=66
extract() { # NAME
  local undo=(cat) kind=readme
  [[ $1 == *.1 ]] && kind=page undo=(sed -e 's/\\(aq/'"'"'/g' -e 's/\\-/-/g' -e 's/\\e/\\/g')
  "${undo[@]}" "$source_dir/$1" | awk -v out="$work/sessions/$(session_name "$1")" -v kind="$kind" '
    BEGIN { continued = out ".continued"; printf "" > continued }
    function flush() { if (held_at) { print held > file; print held_at > where } held_at = 0 }
    function finish() { flush(); if (file != "") { close(file); close(where) } file = "" }
    kind == "page" && /^\.nf/ { inside = 1; next }
    kind == "page" && /^\.fi/ { inside = 0; finish(); next }
    kind == "readme" && /^```/ { inside = !inside; finish(); next }
    !inside { next }
    /^\$ / {
      finish(); n++
      print substr($0, 3) > (out "." n ".command"); close(out "." n ".command")
      file = out "." n ".expected"; where = out "." n ".where"
      printf "" > file; printf "" > where; next
    }
    kind == "page" && file != "" && held_at && /^\\&    / {
      held = held " " substr($0, 7); print NR > continued; next
    }
    file != "" { flush(); held = $0; held_at = NR }'
}
for document in "${documents[@]}"; do extract "$document"; done

# Runs a session's command as printed, from the top of the tree.
run() { # SHELL COMMAND OUTPUT
  (cd "$work/tree" && "$1" -c "$2" </dev/null >"$3" 2>&1)
}

address='[$]([0-9A-F]{16})'
report_line="^(Runtime error ([0-9]+) at |  )$address(  (.*))?$"

# --- Rewriting: every printed line that holds an address becomes the line this build prints ---

if $rewrite; then
  # A run's line as the page's source must spell it, broken where it is too long for the page,
  # each piece a line.
  escape() { # KIND LINE
    if [[ $1 == page ]]; then
      # Each further piece has four blanks less room.
      awk -v room="$page_room" '{
        while (length($0) > room) {
          for (at = room + 1; at > 1; at--)
            if (substr($0, at, 1) == " " && substr($0, at - 1, 1) != " " && substr($0, at + 1, 1) != " ") break
          if (at == 1) break
          print substr($0, 1, at - 1)
          $0 = substr($0, at + 1)
          if (!broken++) room -= 4
        }
        print }' <<<"$2" | sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/'/\\\\(aq/g" -e '1!s/^/\\\&    /'
    else
      printf '%s\n' "$2"
    fi
  }
  : >"$work/pairs"
  for document in "${documents[@]}"; do
    kind=readme
    [[ $document == *.1 ]] && kind=page
    : >"$work/renewed"
    for command_file in "$work/sessions/$(session_name "$document")".*.command; do
      [[ -e $command_file ]] || continue
      session=${command_file%.command}
      mapfile -t expected <"$session.expected"
      mapfile -t where <"$session.where"
      run bash "$(cat "$command_file")" "$work/got"
      mapfile -t got <"$work/got"
      if ((${#got[@]} != ${#expected[@]})); then
        fail "${session##*/}" "prints ${#got[@]} lines, the page ${#expected[@]}: left as it is"
        continue
      fi
      for i in "${!expected[@]}"; do
        [[ ${expected[i]} =~ $report_line ]] || continue
        prefix=${BASH_REMATCH[1]}
        # Only the addresses and what they resolve to are renewed; a line that has changed
        # otherwise is left for the test to show.
        if [[ ! ${got[i]} =~ $report_line || ${BASH_REMATCH[1]} != "$prefix" ]]; then
          fail "${session##*/}, line $((i + 1))" "prints '${got[i]}': left as it is"
          continue
        fi
        escape "$kind" "${got[i]}" | sed "s/^/${where[i]}\t/" >>"$work/renewed"
        [[ ${expected[i]} =~ $address ]] && printed_at=${BASH_REMATCH[1]}
        [[ ${got[i]} =~ $address ]] && printf '%s %s\n' "$printed_at" "${BASH_REMATCH[1]}" >>"$work/pairs"
      done
    done
    # The text around the sessions may name a printed address too, as it is or one byte back as
    # addr2line is given it ("0x4001B8"): each takes its new value.
    : >"$work/prose"
    sort -u "$work/pairs" 2>/dev/null | while read -r from to; do
      printf '$%s $%s\n0x%X 0x%X\n' "$from" "$to" $((16#$from - 1)) $((16#$to - 1))
    done >"$work/prose"
    renewed=$work/renewed.$(session_name "$document")
    # A document is replaced only by a whole renewed copy of itself. The list of renewed lines
    # is told apart by its name, not by NR == FNR, which an empty list would make true for the
    # whole document.
    renewed_whole=true
    if ! awk -F '\t' 'FILENAME == ARGV[1] { split($0, pair, " "); from[++pairs] = pair[1]; to[pairs] = pair[2]; next }
                       FILENAME == ARGV[2] { piece = substr($0, length($1) + 2)
                                             if ($1 in line) piece = line[$1] "\n" piece
                                             line[$1] = piece; next }
                       FILENAME == ARGV[3] { continued[$1] = 1; next }
                       FNR in line { print line[FNR]; next }
                       FNR in continued { next }
                       { for (i = 1; i <= pairs; i++) {
                           # Whole words only: 0x4001B8 is no part of 0x4001B80.
                           out = ""; rest = $0
                           while ((at = index(rest, from[i])) > 0) {
                             after = substr(rest, at + length(from[i]), 1)
                             out = out substr(rest, 1, at - 1) (after ~ /[0-9A-Fa-f]/ ? from[i] : to[i])
                             rest = substr(rest, at + length(from[i]))
                           }
                           $0 = out rest
                         }
                         print }' \
      "$work/prose" "$work/renewed" "$work/sessions/$(session_name "$document").continued" \
      "$source_dir/$document" >"$renewed"; then
      fail "$document" "not renewed"
      renewed_whole=false
    fi
    # An address named outside the sessions that no session prints is another build's, and
    # nothing can tell which of this build's it stands for.
    $renewed_whole && grep -oE '[$]00000000[0-9A-F]{8}' "$renewed" | sort -u | while read -r named; do
      awk '{ print "$" $2 }' "$work/pairs" | grep -qxF "$named" ||
        echo "$named"
    done >"$work/unprinted"
    if [[ -s $work/unprinted ]]; then
      fail "$document" "names $(paste -sd ' ' "$work/unprinted"), which no session of this build prints"
    fi
    if ! $renewed_whole; then
      :
    elif cmp -s "$renewed" "$source_dir/$document"; then
      :
    elif $current; then
      fail "$document" "prints the addresses of another build (- printed, + this build's):"
      diff "$source_dir/$document" "$renewed" | grep '^[<>]' | sed 's/^</-/; s/^>/+/'
    else
      cat "$renewed" >"$source_dir/$document"
      echo "examples: $document renewed"
    fi
  done
  finish
fi

# --- Checking ---

for page in gcdlcm gcdlcm-symbolize; do
  groff -man -Tutf8 -P-cbou "$source_dir/$page.1" 2>/dev/null >"$work/$page.rendered"
done

# The program's routines, as "start end" with the end just past the last byte. The installed
# program is this one stripped, at the same addresses.
readelf -sW "$program" | awk '$4 == "FUNC" && $3 > 0 { print $2, $3 }' |
  while read -r start size; do echo $((16#$start)) $((16#$start + size)); done >"$work/routines"
in_a_routine() { # HEX
  # A return address may lie just past a call that ends its routine.
  awk -v at="$(printf '%d' "0x$1")" '$1 <= at && at <= $2 { found = 1 } END { exit !found }' \
    "$work/routines"
}

# The statement whose check or fault raises each error, as the error's own source line shows it.
declare -A statement=([106]=CheckIo [200]=/ [201]=CheckNumberRange)

# The address a run prints for each printed one, and back: the same place in the code is the same
# address on every line, in every session and either shell.
declare -A run_address page_address

# The source text at FILE:LINE of the tree.
source_text() { sed -n "${2}p" "$source_dir/$1" 2>/dev/null; }

# A resolved place as the symbolizer prints it, "ROUTINE at FILE:LINE" or "ROUTINE" alone; sets
# routine, file and line.
split_place() {
  if [[ $1 =~ ^(.*)\ at\ ([^ ]+):([0-9]+)$ ]]; then
    routine=${BASH_REMATCH[1]} file=${BASH_REMATCH[2]} line=${BASH_REMATCH[3]}
  else
    routine=$1 file="" line=""
  fi
}

# The resolution of one line: its places innermost first, joined by ", inlined into ". The line
# numbers are this build's own; the routines and files are the page's.
check_places() { # WHAT PRINTED GOT ERROR_NUMBER (empty unless it is the error's own place)
  local what=$1 error=$4 printed got i callee="" text
  local -a printed_places got_places
  mapfile -t printed_places <<<"${2//, inlined into /$'\n'}"
  mapfile -t got_places <<<"${3//, inlined into /$'\n'}"
  if ((${#printed_places[@]} != ${#got_places[@]})); then
    fail "$what" "${#got_places[@]} places where the page has ${#printed_places[@]}"
    return
  fi
  for i in "${!got_places[@]}"; do
    split_place "${printed_places[i]}"
    printed="$routine|$file"
    split_place "${got_places[i]}"
    [[ $printed == "$routine|$file" ]] ||
      fail "$what" "'${got_places[i]}' where the page names '${printed_places[i]}'"
    if [[ -n $file ]]; then
      text=$(source_text "$file" "$line")
      if [[ -z $text ]]; then
        fail "$what" "$file:$line holds no source text"
      elif [[ -n $callee && $text != *"$callee"* ]]; then
        fail "$what" "$file:$line is '$text', not a call of $callee"
      elif ((i == 0)) && [[ -n $error ]]; then
        if [[ -z ${statement[$error]-} ]]; then
          fail "$what" "no statement is known to raise error $error"
        elif [[ $text != *"${statement[$error]}"* ]]; then
          fail "$what" "$file:$line is '$text', not the '${statement[$error]}' of error $error"
        fi
      fi
    fi
    # The short name, as a call of it is written.
    callee=${routine%%(*}
    callee=${callee##*::}
  done
}

# One line of a report against the page's.
check_report_line() { # WHAT PRINTED GOT
  local what=$1 printed=$2 got=$3 prefix printed_at at printed_places places
  if [[ ! $printed =~ $report_line ]]; then
    fail "$what" "the page's '$printed' is no report line"
    return
  fi
  prefix=${BASH_REMATCH[1]} printed_at=${BASH_REMATCH[3]} printed_places=${BASH_REMATCH[5]}
  [[ -n ${BASH_REMATCH[2]} ]] && error_number=${BASH_REMATCH[2]}
  if [[ ! $got =~ $report_line || ${BASH_REMATCH[1]} != "$prefix" ]]; then
    fail "$what" "'$got' where the page has a line of the form '$prefix\$ADDRESS'"
    return
  fi
  at=${BASH_REMATCH[3]} places=${BASH_REMATCH[5]}
  # Line 1 gives the error's own address and line 2 repeats it; the walk follows.
  [[ -n ${BASH_REMATCH[2]} ]] && error_address=$at
  in_a_routine "$at" || fail "$what" "\$$at lies in none of the program's routines"
  if [[ -n ${run_address[$printed_at]-} && ${run_address[$printed_at]} != "$at" ]]; then
    fail "$what" "\$$at where the same printed address gave \$${run_address[$printed_at]}"
  fi
  if [[ -n ${page_address[$at]-} && ${page_address[$at]} != "$printed_at" ]]; then
    fail "$what" "\$$at for printed \$$printed_at, also given for printed \$${page_address[$at]}"
  fi
  [[ -n ${run_address[$printed_at]-} ]] || run_address[$printed_at]=$at
  [[ -n ${page_address[$at]-} ]] || page_address[$at]=$printed_at
  if [[ -z $printed_places ]]; then
    [[ -z $places ]] || fail "$what" "resolved where the page shows the address alone"
  elif [[ -z $places ]]; then
    fail "$what" "not resolved where the page shows '$printed_places'"
  elif [[ ${GCDLCM_COMPILER:-GNU} == GNU ]]; then
    # The pages show the g++ build: another compiler names and merges routines its own way.
    local own=""
    [[ $at == "$error_address" ]] && own=$error_number
    check_places "$what" "$printed_places" "$places" "$own"
  fi
}

# A session's output against the page, line by line.
check_output() { # WHAT EXPECTED GOT
  local what=$1 i
  local -a expected got
  mapfile -t expected <"$2"
  mapfile -t got <"$3"
  if ((${#expected[@]} != ${#got[@]})); then
    fail "$what" "prints ${#got[@]} lines where the page has ${#expected[@]} (- page, + run):"
    diff -u "$2" "$3" | tail -n +3
    return
  fi
  error_number="" error_address=""
  for i in "${!expected[@]}"; do
    if [[ ${expected[i]} =~ $address ]]; then
      check_report_line "$what, line $((i + 1))" "${expected[i]}" "${got[i]}"
    elif [[ ${expected[i]} != "${got[i]}" ]]; then
      fail "$what, line $((i + 1))" "'${got[i]}' where the page has '${expected[i]}'"
    fi
  done
}

count=0
for command_file in "$work"/sessions/*.command; do
  session=${command_file%.command}
  name=${session##*/}
  command=$(cat "$command_file")
  count=$((count + 1))
  # What a reader of the page sees must be the command that runs: the page's dashes and quotes
  # have to render as the ASCII ones.
  if [[ $name == *.1.* ]]; then
    page=${name%%.1.*}
    grep -qE "^ *\\$ $(sed 's/[][\.*^$+?(){}|/]/\\&/g' <<<"$command")\$" "$work/$page.rendered" ||
      fail "$name" "the page does not render \"$command\" as written"
  fi
  for shell in sh bash; do
    run "$shell" "$command" "$work/got"
    before=$failures
    check_output "$name ($shell)" "$session.expected" "$work/got"
    if ((failures > before)); then
      echo "--- $shell -c \"$command\" printed:"
      cat "$work/got"
    fi
  done
done
echo "$count sessions"
((count > 0)) || fail all "no session found"
# The README names the compiler whose build its examples are, the one of mk/examples.mk.
compiler=$(sed -n 's/^EXAMPLES_COMPILER := \([0-9]*\.[0-9]*\)\..*/\1/p' "$source_dir/mk/examples.mk")
grep -q "by g++ $compiler on" "$source_dir/README.md" ||
  fail README.md "does not name g++ $compiler (mk/examples.mk), whose build its examples are"
finish

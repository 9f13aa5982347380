#!/usr/bin/env bash
# Every session that the manual pages and the README print, a line "$ command" and the lines it
# prints below it, is run as printed in sh and in bash and must print exactly those lines, the
# addresses and source lines of reports included. The manual pages' commands run against the
# installed files (a staged root on PATH), the README's from the top of a tree holding this
# build as build/ and tools/symbolize.
#   examples_test.sh SOURCE BUILD [PROGRAM]
set -uo pipefail
source_dir=$1 build_dir=$(cd "$2" && pwd)
# shellcheck source-path=SCRIPTDIR source=test_kit.sh
source "$(dirname "$0")/test_kit.sh"
need groff

"$source_dir/packaging/stage" "$build_dir" "$work/root" /usr || exit 1
mkdir -p "$work/tree/tools"
ln -s "$build_dir" "$work/tree/build"
cp "$source_dir/tools/symbolize" "$work/tree/tools/"
export PATH=$work/root/usr/bin:$PATH

# Writes each session of FILE as NAME.N.command and NAME.N.expected in $work/sessions. In the
# manual pages a session lies in a .nf block and is read with the page's escapes undone; in the
# README it lies in a fenced block.
mkdir "$work/sessions"
extract() { # FILE NAME KIND
  local undo=(cat)
  [[ $3 == page ]] && undo=(sed -e 's/\\(aq/'"'"'/g' -e 's/\\-/-/g' -e 's/\\e/\\/g')
  "${undo[@]}" "$1" | awk -v out="$work/sessions/$2" -v kind="$3" '
    function finish() { if (file != "") close(file); file = "" }
    kind == "page" && /^\.nf/ { inside = 1; next }
    kind == "page" && /^\.fi/ { inside = 0; finish(); next }
    kind == "readme" && /^```/ { inside = !inside; finish(); next }
    !inside { next }
    /^\$ / {
      finish(); n++
      print substr($0, 3) > (out "." n ".command"); close(out "." n ".command")
      file = out "." n ".expected"; printf "" > file; next
    }
    file != "" { print > file }'
}
extract "$source_dir/gcdlcm.1" gcdlcm.1 page
extract "$source_dir/gcdlcm-symbolize.1" gcdlcm-symbolize.1 page
extract "$source_dir/README.md" README.md readme

for page in gcdlcm gcdlcm-symbolize; do
  groff -man -Tutf8 -P-cbou "$source_dir/$page.1" 2>/dev/null >"$work/$page.rendered"
done
# The pages show what the g++ build prints. Another compiler lays the code out otherwise and names
# routines its own way, so there a report line is compared up to its first address only.
same_output() { # EXPECTED GOT
  if [[ ${GCDLCM_COMPILER:-GNU} == GNU ]]; then
    cmp -s "$1" "$2"
  else
    cmp -s <(layout_free <"$1") <(layout_free <"$2")
  fi
}
layout_free() { sed -E 's/[$][0-9A-F]{16}.*/ADDRESS/'; }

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
    (cd "$work/tree" && "$shell" -c "$command" </dev/null >"$work/got" 2>&1)
    if ! same_output "$session.expected" "$work/got"; then
      fail "$name" "$shell -c \"$command\" prints other lines than the page (- page, + run):"
      diff -u "$session.expected" "$work/got" | tail -n +3
    fi
  done
done
echo "$count sessions"
((count > 0)) || fail all "no session found"
finish

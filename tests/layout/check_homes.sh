#!/usr/bin/env bash
# Every routine and variable that a header of the program declares has its definition in the
# source file of the header's name, or in the header itself: the name of the header a routine
# comes from says where its body is.
#
#   check_homes.sh FOLDER...
#
# The sources are formatted by the repo's .clang-format, which keeps namespaces unindented, so
# whatever a file declares or defines at namespace scope is a statement that starts in its first
# column; class members, bodies and initialisers are indented and are not looked at. A statement
# that ends in `;` with nothing defined in it is a declaration; one with a body, an initialiser
# or no `extern` is a definition. Weak declarations are left out: the linker defines them.
set -euo pipefail

(($# > 0)) || { echo "usage: check_homes.sh FOLDER..." >&2; exit 2; }

# Prints "declares NAME" and "defines NAME", one a line, for the namespace-scope statements of
# a file.
statements() {
  awk '
    function name_of(text) { # the last identifier before the first (, [, {, = or ;
      gsub(/\[\[[^\]]*\]\]/, "", text)
      sub(/[(\[{=;].*/, "", text)
      if (match(text, /[A-Za-z_][A-Za-z0-9_]*[ \t]*$/) == 0) return ""
      text = substr(text, RSTART, RLENGTH)
      sub(/[ \t]+$/, "", text)
      return text
    }
    function finish(text, name) {
      if (skip_next) { skip_next = 0; return }
      if (text ~ /^(using|static_assert|namespace|typedef|friend|enum|#)/) return
      if (text ~ /^(struct|class|union) [A-Za-z_0-9]+;$/) return
      if (text ~ /gnu::weak/) return
      name = name_of(text)
      if (name == "") return
      body = text ~ /[{=]/
      if (!body && text ~ /^extern /) print "declares " name
      else if (!body && text ~ /\)[^()]*;$/) print "declares " name
      else print "defines " name
    }
    {
      sub(/[ \t]*\/\/.*/, "")
      if (open != "") {
        open = open " " $0
        if ($0 ~ /[;{}][ \t]*$/) { finish(open); open = "" }
        next
      }
      if ($0 ~ /^[ \t]/ || $0 ~ /^$/ || $0 ~ /^[}#]/) next
      if ($0 ~ /^extern "C" \{$/) next
      if ($0 ~ /^template[ \t]*</) { skip_next = ($0 !~ /[;{]/); next }
      if ($0 ~ /[;{}][ \t]*$/) finish($0)
      else open = $0
    }
  ' "$1"
}

failures=()
for folder in "$@"; do
  for header in "$folder"/*.h; do
    [[ -e $header ]] || continue
    source=${header%.h}.cpp
    defined=$(
      statements "$header" | sed -n 's/^defines //p'
      if [[ -e $source ]]; then statements "$source" | sed -n 's/^defines //p'; fi
    )
    while read -r name; do
      [[ -n $name ]] || continue
      grep -qxF -- "$name" <<<"$defined" ||
        failures+=("$header declares $name, which ${source##*/} does not define")
    done < <(statements "$header" | sed -n 's/^declares //p' | sort -u)
  done
done

if ((${#failures[@]} > 0)); then
  printf '%s\n' "${failures[@]}"
  echo "check_homes: the declarations above are not defined in the source file of their header's name"
  exit 1
fi
echo "check_homes: every declaration of $* is defined in the source file of its header's name"

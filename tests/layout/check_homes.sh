#!/usr/bin/env bash
# Every routine and variable that a header of the program declares has its definition in the
# source file of the header's name, or in the header itself: the name of the header a routine
# comes from says where its body is.
#
#   check_homes.sh [--users BUILD_FOLDER]... SOURCE_ROOT OBJECT_ROOT FOLDER...
#
# The compiled objects say it, not the text: SOURCE_ROOT/FOLDER/NAME.cpp is compiled to
# OBJECT_ROOT/FOLDER/NAME.cpp.o, whose symbol table (nm) lists what it defines and what it takes
# from elsewhere, and whose dependency list (NAME.cpp.o.d, the compiler's own) lists the headers
# its compilation read. A source reaches another file's routines and variables only through
# headers, so each name that an object takes from another object of the folders must be defined
# in the object of a header it read: a name defined in a source of another name than its header
# shows up at its first use elsewhere, whose compilation read the header that declares it and not
# the header of the source that defines it. A routine inline in its header is compiled into each
# user (a weak symbol), so it is never taken from elsewhere; a declaration that no other source
# uses is not looked at, which is why the objects of the tests, under each BUILD_FOLDER given
# with --users, count as users too: they reach routines that the program itself leaves to them.
set -euo pipefail

usage="usage: check_homes.sh [--users BUILD_FOLDER]... SOURCE_ROOT OBJECT_ROOT FOLDER..."
user_folders=()
while [[ ${1:-} == --users ]]; do
  user_folders+=("${2:?$usage}")
  shift 2
done
(($# > 2)) || { echo "$usage" >&2; exit 2; }
source_root=$(realpath "$1") object_root=$2
shift 2

# Names taken from another object without a header of the defining source's name, each for its
# reason. The compiler calls the block routines on its own, and the program's definitions of
# them live in a source that has no header.
exempt=(
  "*:memcpy" "*:memmove" "*:memset" "*:memcmp"
)

is_exempt() { # user, name
  local pattern
  for pattern in "${exempt[@]}"; do
    # shellcheck disable=SC2053 # the user part is a pattern on purpose
    [[ $1 == ${pattern%%:*} && $2 == "${pattern#*:}" ]] && return 0
  done
  return 1
}

# Each object's source, relative to SOURCE_ROOT.
declare -A source_of
for folder in "$@"; do
  for source in "$source_root/$folder"/*.cpp; do
    [[ -e $source ]] || continue
    relative=${source#"$source_root"/}
    object=$object_root/$relative.o
    [[ -e $object && -e $object.d ]] ||
      { echo "check_homes: $relative has no object and dependency list at $object" >&2; exit 2; }
    source_of[$object]=$relative
  done
done
((${#source_of[@]} > 0)) || { echo "check_homes: no sources in $*" >&2; exit 2; }

# Where each name is defined: the object's source. Weak and unique symbols (inline routines and
# variables, emitted in every user) are left out; the strong ones are what the linker binds to.
declare -A defined_in
for object in "${!source_of[@]}"; do
  while read -r name type _; do
    case $type in [TDBRGS]) defined_in[$name]=${source_of[$object]} ;; esac
  done < <(nm -P --defined-only "$object")
done

# The headers of the tree that an object's compilation read, relative to SOURCE_ROOT.
# The compiler writes a blank inside a path as "\ ", so a tree whose path holds one keeps it.
headers_read() {
  sed 's/\\ /\x01/g' "$1.d" | tr -s '[:space:]' '\n' | tr '\001' ' ' | sed -n "s|^$source_root/\(.*\.h\)$|\1|p"
}

# The further users, each named by its source as the build folder's layout gives it:
# FOLDER/CMakeFiles/TARGET.dir/NAME.cpp.o is compiled from FOLDER/NAME.cpp.
for folder in "${user_folders[@]}"; do
  parent=$(dirname "$folder")
  while read -r object; do
    [[ -e $object.d ]] || continue
    named=${object#"$parent"/}
    named=${named/CMakeFiles\/*.dir\//}
    source_of[$object]=${named%.o}
  done < <(find "$folder" -name '*.cpp.o')
done

failures=()
for object in "${!source_of[@]}"; do
  user=${source_of[$object]}
  # One header a line, with a line end before the first as well, for a whole-line match.
  headers=$'\n'$(headers_read "$object")$'\n'
  while read -r name _; do
    home=${defined_in[$name]:-}
    [[ -n $home ]] || continue
    [[ $headers == *$'\n'"${home%.cpp}.h"$'\n'* ]] && continue
    is_exempt "$user" "$name" && continue
    failures+=("$user uses $(c++filt -- "$name"), which $home defines, without reading \
${home%.cpp}.h: a header of another name declares it")
  done < <(nm -P --undefined-only "$object")
done

if ((${#failures[@]} > 0)); then
  printf '%s\n' "${failures[@]}" | sort
  echo "check_homes: the names above are not defined in the source file of their header's name"
  exit 1
fi
echo "check_homes: every name taken from the objects of $* is defined in the source file of" \
  "its header's name"

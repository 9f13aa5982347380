#!/usr/bin/env bash
# Every routine and test that a document names in backticks exists, so that a rename or a move
# cannot leave a rule pointing at nothing: a test that a rule says proves it must be one that
# runs, and a routine that a rule says keeps it must be one in the sources.
#
#   check_citations.sh SOURCE_ROOT TESTS DOCUMENT...
#
# TESTS is a build folder, whose tests `ctest -N` lists, or a file with one test name a line.
# A citation that looks like a test name, Suite.Name or Prefix/Suite.Name with * for any part
# after the dot, must match the start of a test name after its folder's prefix (a row's name may
# follow). One that looks like a routine or type, a CamelCase identifier or a chain of them joined
# by ::, must begin or end an identifier somewhere in the sources (so that `Sys` stands for the
# Sys routines); and when it follows a file's path outside parentheses, as in "Kept by:
# process/exit.cpp `EndProgram`", that file must hold each of its parts as a word.
set -euo pipefail

usage="usage: check_citations.sh SOURCE_ROOT TESTS DOCUMENT..."
(($# > 2)) || { echo "$usage" >&2; exit 2; }
root=$1 tests=$2
shift 2

if [[ -d $tests ]]; then
  test_names=$(ctest --test-dir "$tests" -N | sed -n 's/^ *Test *#[0-9]*: //p')
else
  test_names=$(cat "$tests")
fi
[[ -n $test_names ]] || { echo "check_citations: no tests listed in $tests" >&2; exit 2; }

# Where a cited identifier may live: the program's folders and everything that tests or measures
# it.
folders=()
for folder in calculator console kernel process tests tools bench; do
  [[ -d $root/$folder ]] && folders+=("$root/$folder")
done

identifier='[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*'
file_suffix='\.(md|txt|sh|h|cpp|c|S|py|mk|1|dsc|changes|debug)$'

cited_test() { # citation
  local pattern=$1
  pattern=${pattern//./\\.}
  pattern=${pattern//\*/.*}
  grep -qE "(^|[./])$pattern(\$|/)" <<<"$test_names"
}

in_sources() { # name: each part of A::B
  local part
  ((${#folders[@]} > 0)) || return 1
  for part in ${1//::/ }; do
    grep -rqE --include='*.h' --include='*.cpp' --include='*.S' --include='*.c' --include='*.sh' \
      "(^|[^A-Za-z0-9_])$part|$part(\$|[^A-Za-z0-9_])" "${folders[@]}" || return 1
  done
}

in_file() { # file, name: each part of A::B a word of the file
  local part
  for part in ${2//::/ }; do
    grep -qw -- "$part" "$1" || return 1
  done
}

failures=()
checked=0
for document in "$@"; do
  name=${document#"$root"/}
  path="" depth=0
  while IFS=: read -r line token; do
    case $token in
      "- ") path="" depth=0 ;;
      "(") depth=$((depth + 1)) ;;
      ")") depth=$((depth > 0 ? depth - 1 : 0)) ;;
      \`*\`)
        cited=${token:1:${#token}-2}
        if [[ $cited =~ ^([A-Za-z]+/)?[A-Za-z_][A-Za-z0-9_]*\.([A-Za-z0-9_]+|\*)$ &&
          ! $cited =~ $file_suffix ]]; then
          checked=$((checked + 1))
          cited_test "$cited" || failures+=("$name:$line: no test $cited")
        elif [[ $cited =~ ^$identifier$ && $cited =~ [a-z] && $cited =~ [A-Z] &&
          $cited != *_* ]]; then
          checked=$((checked + 1))
          if ((depth == 0)) && [[ -n $path ]]; then
            if [[ ! -f $root/$path ]]; then
              failures+=("$name:$line: no file $path")
            elif ! in_file "$root/$path" "$cited"; then
              failures+=("$name:$line: $path has no $cited")
            fi
          elif ! in_sources "$cited"; then
            failures+=("$name:$line: no routine or type $cited in the sources")
          fi
        fi
        ;;
      *) if ((depth == 0)); then path=$token; fi ;;
    esac
  done < <(grep -noE '^- |[a-z_]+/[a-z_]+\.(cpp|h)|[()]|`[^`]+`' "$document")
done

((checked > 0)) || { echo "check_citations: no citations in $*" >&2; exit 2; }
if ((${#failures[@]} > 0)); then
  printf '%s\n' "${failures[@]}"
  echo "check_citations: the citations above name nothing that exists"
  exit 1
fi
echo "check_citations: all $checked citations of routines and tests name something that exists"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completions complete what each program takes next.
# usage: completion_tests.sh SOURCE_DIR
set -u
source "$1/src/vexlorn.bash"
source "$1/restore/vexlorn-restore.bash"
source "$1/slice/vexlorn-slice.bash"
source "$1/find/vexlorn-find.bash"
source "$1/diff/vexlorn-diff.bash"
compopt() { :; }  # only a completion that bash itself runs may set its options

cd "$(mktemp -d)" || exit 1
trap 'rm -rf "$PWD"' EXIT
touch data.bin "a dump.txt"

failures=0
# expect "WANTED" FUNCTION WORD... : completing the last word gives WANTED (sorted, one line).
expect() {
  local wanted=$1 function=$2
  shift 2
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  "$function"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd '|')
  if [[ $got != "$wanted" ]]; then
    echo "completing '$*': expected '$wanted', got '$got'"
    failures=$((failures + 1))
  fi
}

expect "a dump.txt|data.bin" _vexlorn vexlorn ""
expect "data.bin" _vexlorn vexlorn d
expect "10|16" _vexlorn vexlorn data.bin 1
expect "10|16|2|8" _vexlorn vexlorn data.bin ""
expect "" _vexlorn vexlorn data.bin 16 ""

expect "--cells-only" _vexlorn_restore vexlorn-restore --c
expect "--at|--cells-only|--help|--loose|--patch|--plain|--version|-h|-o" _vexlorn_restore vexlorn-restore -
expect "" _vexlorn_restore vexlorn-restore --patch data.bin --plain --at ""
expect "" _vexlorn_restore vexlorn-restore --plain "a dump.txt" ""
expect "a dump.txt|data.bin" _vexlorn_restore vexlorn-restore --patch ""
expect "a dump.txt|data.bin" _vexlorn_restore vexlorn-restore --patch data.bin ""
expect "10|16|2|8" _vexlorn_restore vexlorn-restore --patch data.bin "a dump.txt" ""
expect "a dump.txt" _vexlorn_restore vexlorn-restore a
expect "a dump.txt|data.bin" _vexlorn_restore vexlorn-restore -o ""
expect "a dump.txt|data.bin" _vexlorn_restore vexlorn-restore -o out ""
expect "10|16|2|8" _vexlorn_restore vexlorn-restore "a dump.txt" ""
expect "10|16" _vexlorn_restore vexlorn-restore --cells-only -o out "a dump.txt" 1
expect "" _vexlorn_restore vexlorn-restore "a dump.txt" 16 ""

expect "a dump.txt|data.bin" _vexlorn_slice vexlorn-slice ""
expect "--help|--version" _vexlorn_slice vexlorn-slice --
expect "10|16|2|8" _vexlorn_slice vexlorn-slice data.bin ""
expect "" _vexlorn_slice vexlorn-slice data.bin 16 ""
expect "" _vexlorn_slice vexlorn-slice data.bin 16 -512 ""

expect "a dump.txt|data.bin" _vexlorn_find vexlorn-find ""
expect "--count" _vexlorn_find vexlorn-find --cou
expect "10|16|8" _vexlorn_find vexlorn-find --hex data.bin ""
expect "" _vexlorn_find vexlorn-find data.bin 16 ""

expect "a dump.txt|data.bin" _vexlorn_diff vexlorn-diff ""
expect "a dump.txt|data.bin" _vexlorn_diff vexlorn-diff data.bin ""
expect "10|16|8" _vexlorn_diff vexlorn-diff --color=never data.bin data.bin ""
expect "--color=always" _vexlorn_diff vexlorn-diff --color=al

if ((failures > 0)); then
  exit 1
fi
echo "all completions as expected"

# SPDX-License-Identifier: MIT
# bash completion for vexlorn-diff: its options, then OLD and NEW, then BASE.
_vexlorn_diff() {
  local current=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  if [[ $current == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "--color=auto --color=always --color=never --help --version" -- "$current")
    return
  fi
  local i names=0
  for ((i = 1; i < COMP_CWORD; i++)); do
    [[ ${COMP_WORDS[i]} == -?* ]] || ((names++))
  done
  if ((names < 2)); then
    compopt -o filenames
    mapfile -t COMPREPLY < <(compgen -f -- "$current")
  elif ((names == 2)); then
    mapfile -t COMPREPLY < <(compgen -W "8 10 16" -- "$current")
  fi
}
complete -F _vexlorn_diff vexlorn-diff

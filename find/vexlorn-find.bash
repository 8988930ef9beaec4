# SPDX-License-Identifier: MIT
# bash completion for vexlorn-find: its options, then FILE, then BASE; PATTERN is the user's.
_vexlorn_find() {
  local current=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  if [[ $current == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "--hex --count --color=auto --color=always --color=never --help --version" -- "$current")
    return
  fi
  local i names=0
  for ((i = 1; i < COMP_CWORD; i++)); do
    [[ ${COMP_WORDS[i]} == -?* ]] || ((names++))
  done
  if ((names == 0)); then
    compopt -o filenames
    mapfile -t COMPREPLY < <(compgen -f -- "$current")
  elif ((names == 1)); then
    mapfile -t COMPREPLY < <(compgen -W "8 10 16" -- "$current")
  fi
}
complete -F _vexlorn_find vexlorn-find

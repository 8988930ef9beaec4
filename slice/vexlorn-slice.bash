# SPDX-License-Identifier: MIT
# bash completion for vexlorn-slice: its options, then FILE, then BASE; START and LENGTH
# are numbers the user gives.
_vexlorn_slice() {
  local current=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  if [[ $current == -* && ! $current =~ ^-[0-9] ]]; then
    mapfile -t COMPREPLY < <(compgen -W "--help --version" -- "$current")
    return
  fi
  local i names=0
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -[0-9]*) ((names++)) ;;
      -?*) ;;
      *) ((names++)) ;;
    esac
  done
  if ((names == 0)); then
    compopt -o filenames
    mapfile -t COMPREPLY < <(compgen -f -- "$current")
  elif ((names == 1)); then
    mapfile -t COMPREPLY < <(compgen -W "2 8 10 16" -- "$current")
  fi
}
complete -F _vexlorn_slice vexlorn-slice

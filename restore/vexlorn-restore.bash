# SPDX-License-Identifier: MIT
# bash completion for vexlorn-restore: its options, a file name (the dump, -o's OUTPUT or
# --patch's FILE), then the base.
_vexlorn_restore() {
  local current=${COMP_WORDS[COMP_CWORD]}
  local previous=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  if [[ $previous == --at ]]; then
    return  # an offset, the user's
  fi
  if [[ $previous == -o || $previous == --patch ]]; then
    compopt -o filenames
    mapfile -t COMPREPLY < <(compgen -f -- "$current")
    return
  fi
  if [[ $current == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "-o -h --patch --cells-only --loose --plain --at --help --version" -- "$current")
    return
  fi
  local i names=0
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -o | --patch | --at) ((i++)) ;;
      -?*) ;;
      *) ((names++)) ;;
    esac
  done
  if ((names == 0)); then
    compopt -o filenames
    mapfile -t COMPREPLY < <(compgen -f -- "$current")
  elif ((names == 1)) && [[ " ${COMP_WORDS[*]} " != *" --plain "* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "2 8 10 16" -- "$current")
  fi
}
complete -F _vexlorn_restore vexlorn-restore

# SPDX-License-Identifier: MIT
# bash completion for vexlorn: a file name, then the base.
_vexlorn() {
  local current=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  case $COMP_CWORD in
    1)
      compopt -o filenames
      mapfile -t COMPREPLY < <(compgen -f -- "$current")
      ;;
    2)
      mapfile -t COMPREPLY < <(compgen -W "2 8 10 16" -- "$current")
      ;;
  esac
}
complete -F _vexlorn vexlorn

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows programs on a drive letter whose file system is full, under Wine: a failed
# write says that the disk is full, in Windows' words, where the runtime would say "invalid
# argument" or "bad file descriptor". Needs root, to mount a small file system; anyone
# else skips.
# usage: windows_full_disk.sh WINE_PREFIX BUILD_DIR
set -u
prefix=$1 build=$2
launcher="$(dirname "$0")/../cmake/run-under-wine"
if [ "$(id -u)" != 0 ]; then
  echo "skipped: needs root, to mount a file system small enough to fill"
  exit 77
fi
full=$(mktemp -d)
if ! mount -t tmpfs -o size=64k tmpfs "$full"; then
  echo "skipped: a tmpfs could not be mounted here"
  exit 77
fi
scratch=$(mktemp -d)
drive="$prefix/dosdevices/q:"
trap 'rm -f "$drive"; umount "$full"; rmdir "$full"; rm -rf "$scratch"' EXIT
ln -sfn "$full" "$drive"
head -c 100000 /dev/urandom >"$scratch/bytes.bin"
"$launcher" "$prefix" "$build/vexlorn.exe" "$scratch/bytes.bin" 16 >"$scratch/dump.txt"
windows_name() {
  WINEPREFIX=$prefix WINEDEBUG=-all winepath -w "$1"
}
failures=0
expect_full() {
  local what=$1 said=$2
  if [[ $said != *"Disk full"* && $said != *"not enough space"* ]]; then
    echo "$what did not say the disk is full: $said"
    failures=$((failures + 1))
  fi
}
wine_run() {
  "$launcher" "$prefix" "$@" 2>&1
}
expect_full "vexlorn-restore -o" \
  "$(wine_run "$build/vexlorn-restore.exe" -o 'Q:\out.bin' "$(windows_name "$scratch/dump.txt")")"
rm -f "$full"/*
expect_full "vexlorn-slice into a file" \
  "$(wine_run cmd /c "$(windows_name "$build/vexlorn-slice.exe") $(windows_name "$scratch/bytes.bin") 16 0 > Q:\\s.txt")"
rm -f "$full"/*
expect_full "vexlorn-restore into a file" \
  "$(wine_run cmd /c "$(windows_name "$build/vexlorn-restore.exe") $(windows_name "$scratch/dump.txt") > Q:\\r.bin")"
if ((failures > 0)); then
  exit 1
fi
echo "a full disk is said to be full"

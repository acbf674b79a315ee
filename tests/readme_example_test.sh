#!/usr/bin/env bash
# The README's worked example, run as a user would type it: each "$ " line of the block after
# its mark runs in a directory of its own, with the built rewhen first on the PATH, and what
# the lines print must be the lines that the README shows after them.
# Usage: readme_example_test.sh README REWHEN [EMULATOR...]
# (a cross build's rewhen runs under the emulator given after it).
set -u
readme=$1
binary=$(realpath "$2")
shift 2
bin=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$bin" "$work"' EXIT
{
  echo '#!/bin/sh'
  printf 'exec'
  printf " '%s'" "$@" "$binary"
  printf ' "$@"\n'
} >"$bin/rewhen"
chmod 755 "$bin/rewhen"
block=$(sed -n '/^<!-- example: stat /,/^$/{/^    /s/^    //p;}' "$readme")
[ -n "$block" ] || { echo "FAIL: README.md marks no example"; exit 1; }
script=$(sed -n 's/^\$ //p' <<<"$block")
want=$(grep -v '^\$ ' <<<"$block")
got=$(cd "$work" && PATH="$bin:$PATH" bash -e -c "$script" 2>&1) ||
  { echo "FAIL: the example's lines failed:"; echo "$got"; exit 1; }
if [ "$got" != "$want" ]; then
  echo "FAIL: the example prints"; echo "$got"; echo "where the README shows"; echo "$want"
  exit 1
fi
echo "the README's example prints what it shows"

#!/usr/bin/env bash
# scripts/orig-tarball refuses a tree that holds a file git neither tracks nor ignores, and
# names it, before dpkg-source would stop at it; a file of each kind that .gitignore names
# passes both the tarball step and dpkg-source. Works on a clone of the checkout's commit
# with this tree's tarball script, .gitignore and source options committed over it.
# Usage: orig_tarball_test.sh SOURCE-DIRECTORY
# Exits 77 (skipped) with the reason where the source is no git checkout, or git or xz is
# missing.
set -u
source=$(cd "$1" && pwd)
command -v git >/dev/null || { echo "skipped: git is not installed (Debian package git)"; exit 77; }
command -v xz >/dev/null || { echo "skipped: xz is not installed (Debian package xz-utils)"; exit 77; }
[ "$(git -C "$source" rev-parse --show-toplevel 2>/dev/null)" = "$source" ] ||
  { echo "skipped: $source is no git checkout (or not one that git trusts for this user)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $1"; failed=1; }

tree=$work/rewhen
git clone -q "$source" "$tree" || { echo "FAIL: cannot clone $source"; exit 1; }
for f in scripts/orig-tarball .gitignore debian/source/options; do
  cp "$source/$f" "$tree/$f"
done
git -C "$tree" -c user.name=test -c user.email=test@example.org commit -q -a -m here \
  >/dev/null 2>&1

printf 'figures\n' >"$tree/report.txt"
mkdir "$tree/notes" && printf 'x\n' >"$tree/notes/to do.md"
out=$(cd "$tree" && bash scripts/orig-tarball 2>&1) && fail "a tree with untracked files passed: $out"
for name in report.txt 'notes/to do.md'; do
  grep -qF -- "$name" <<<"$out" || fail "the refusal does not name $name: $out"
done
for left in "$work"/*.orig.tar.xz; do
  [ -e "$left" ] && fail "a refused tree left a tarball: $left"
done
rm -r "$tree/report.txt" "$tree/notes"

# One file for each name of .gitignore: a pattern's '*' as a name, a directory's with a file.
while IFS= read -r pattern; do
  case $pattern in '' | '#'* | '!'*) continue ;; esac
  name=${pattern#/}
  name=${name//\*/stray}
  case $name in */) name=${name}stray ;; esac
  mkdir -p "$(dirname "$tree/$name")" && printf 'left by a build\n' >"$tree/$name"
done <"$tree/.gitignore"
out=$(cd "$tree" && bash scripts/orig-tarball 2>&1) || fail "ignored files were refused: $out"
if ! command -v dpkg-source >/dev/null; then
  echo "note: dpkg-source is not installed (Debian package dpkg-dev): the source package is not built"
elif [ "$failed" = 0 ]; then
  out=$(cd "$tree" && dpkg-source -b . 2>&1) ||
    fail "dpkg-source stopped at what .gitignore names: $(tail -n 5 <<<"$out")"
fi
[ "$failed" = 0 ] && echo "orig-tarball: untracked files refused by name, ignored ones pass"
exit "$failed"

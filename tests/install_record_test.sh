#!/usr/bin/env bash
# `cmake --install` of this build, then scripts/uninstall, leave a prefix exactly as it was:
# directories that were there before (zsh's site-functions, another package's documents)
# stay, those the installation made go, also after a second installation over the first. An
# installation goes through where an earlier one, of another user, left CMake's manifest
# unwritable; and an uninstall that may not remove the files ends with status 1 and keeps them.
# Usage: install_record_test.sh BUILD-DIRECTORY SOURCE-DIRECTORY
set -u
build=$(cd "$1" && pwd)
uninstall=$(cd "$2" && pwd)/scripts/uninstall
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $1"; failed=1; }
tree() { (cd "$1" && find . | LC_ALL=C sort); }

# A prefix that holds what other packages made: empty directories, and a file.
prefix=$work/prefix/usr
mkdir -p "$prefix/share/zsh/site-functions" "$prefix/share/doc/other" "$prefix/bin"
echo theirs >"$prefix/share/doc/other/README"
before=$(tree "$work/prefix")
for pass in first second; do
  out=$(cmake --install "$build" --prefix "$prefix" 2>&1) ||
    fail "the $pass installation failed: $(tail -n 3 <<<"$out")"
done
if ! [ -f "$prefix/bin/rewhen" ] || ! [ -f "$prefix/share/zsh/site-functions/_rewhen" ]; then
  fail "the installation put no bin/rewhen or zsh completion in place"
fi
out=$(bash "$uninstall" "$prefix" "$build" 2>&1) || fail "the uninstall failed: $out"
after=$(tree "$work/prefix")
[ "$after" = "$before" ] ||
  fail "the prefix is not as it was:$(diff <(echo "$before") <(echo "$after") | sed 's/^/ /')"
out=$(bash "$uninstall" "$prefix" "$build" 2>&1) && fail "a second uninstall answered 0: $out"
grep -q 'no record' <<<"$out" || fail "a second uninstall does not say why it failed: $out"

# A fresh prefix: everything of it is the installation's, and goes.
mkdir "$work/fresh"
out=$(cmake --install "$build" --prefix "$work/fresh/.local" 2>&1 &&
      bash "$uninstall" "$work/fresh/.local/" "$build" 2>&1) || fail "into a fresh prefix: $out"
if ! [ -e "$work/fresh" ] || [ -e "$work/fresh/.local" ]; then
  fail "a fresh prefix is not removed whole, and nothing above it: $(tree "$work")"
fi

# The record of the installation into a place (its first line), among those of this build.
record_of() {
  grep -lx "prefix $1" "$build"/install_record_*.txt
}

# Staged with DESTDIR over a prefix that holds an installation: the uninstall of the staged
# place removes the staged files, and the installation at the prefix itself stays whole.
out=$(cmake --install "$build" --prefix "$work/real" 2>&1 &&
      DESTDIR=$work/stage cmake --install "$build" --prefix "$work/real" 2>&1 &&
      bash "$uninstall" "$work/stage$work/real" "$build" 2>&1) || fail "staged with DESTDIR: $out"
[ -f "$work/real/bin/rewhen" ] || fail "the uninstall of a staged place removed the real files"
[ -e "$work/stage" ] && fail "the uninstall of a staged place left: $(tree "$work/stage")"

# A record that names a path outside its prefix (edited since) is not followed: status 1, and
# nothing of it, nor the path it names, is removed. Nor is a record of another user but root.
echo theirs >"$work/outside"
record=$(record_of "$work/real")
cp "$record" "$work/record.kept"
echo "file $work/outside" >>"$record"
out=$(bash "$uninstall" "$work/real" "$build" 2>&1) && fail "an edited record answered 0: $out"
[ -f "$work/outside" ] && [ -f "$work/real/bin/rewhen" ] || fail "an edited record was followed"
cp "$work/record.kept" "$record"
if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
  chown nobody "$record"
  out=$(bash "$uninstall" "$work/real" "$build" 2>&1) &&
    fail "a record of another user answered 0 to root: $out"
  [ -f "$work/real/bin/rewhen" ] || fail "a record of another user was followed"
  chown 0 "$record"
fi
out=$(bash "$uninstall" "$work/real" "$build" 2>&1) || fail "the uninstall failed: $out"
[ -e "$work/real" ] && fail "the uninstall left: $(tree "$work/real")"

# A place whose path a record cannot hold (a semicolon; a square bracket, past which CMake
# splits no list) is refused before anything is put there.
for odd in "a;b" "a[b" "a]b"; do
  out=$(cmake --install "$build" --prefix "$work/$odd" 2>&1) &&
    fail "an installation into a path with ${odd:1:1} answered 0"
  [ -e "$work/$odd" ] || [ -e "$work/a" ] && fail "an installation into a path with ${odd:1:1} put files"
done

# Installed twice into a place whose name is not ASCII, and into one reached through a
# symbolic link (uninstalled by that name and by the directory's own): all of it goes, and
# nothing above it.
mkdir "$work/real-home" "$work/Übung"
ln -s real-home "$work/home"
for place in "$work/Übung/.local" "$work/home/.local:$work/home/.local" \
             "$work/home/.local:$work/real-home/.local"; do
  installed=${place%%:*} asked=${place#*:}
  out=$(cmake --install "$build" --prefix "$installed" 2>&1 &&
        cmake --install "$build" --prefix "$installed" 2>&1 &&
        bash "$uninstall" "$asked" "$build" 2>&1) || fail "installed into $installed: $out"
  [ -e "$installed" ] && fail "the uninstall of $asked left: $(tree "$installed")"
done
[ -d "$work/real-home" ] && [ -L "$work/home" ] && [ -d "$work/Übung" ] ||
  fail "an uninstall removed what was there before the installation"

# The record is read by one open, so that what is checked (its owner, its paths) is what is
# followed, even where its name is given to another file in the meantime.
if command -v strace >/dev/null && strace -f -qq -o /dev/null true 2>/dev/null; then
  out=$(cmake --install "$build" --prefix "$work/once" 2>&1) || fail "installing: $out"
  record=$(record_of "$work/once")
  strace -f -qq -e trace=open,openat -o "$work/opens" bash "$uninstall" "$work/once" "$build" \
    >/dev/null 2>&1 || fail "the uninstall under strace failed"
  opens=$(grep -c "\"$record\"" "$work/opens")
  [ "$opens" = 1 ] || fail "the uninstall opened its record $opens times: $(grep -F "$record" "$work/opens")"
else
  echo "note: strace is missing or cannot trace here: how often the record is read is not checked"
fi

if [ "$(id -u)" != 0 ]; then
  # CMake's manifest as `sudo cmake --install` leaves it: one this user may not write (CMake
  # makes a file of the user's own writable, so the name leads into a read-only directory).
  mkdir "$work/read-only" && chmod a-w "$work/read-only"
  ln -sfn "$work/read-only/manifest" "$build/install_manifest.txt"
  out=$(cmake --install "$build" --prefix "$work/user" 2>&1) ||
    fail "an unwritable manifest of an earlier installation failed this one: $(tail -n 3 <<<"$out")"
  out=$(bash "$uninstall" "$work/user" "$build" 2>&1) || fail "the uninstall failed: $out"
  [ -z "$(ls -A "$work/user" 2>/dev/null)" ] || fail "the uninstall left: $(tree "$work/user")"
  # Files this user may not remove: status 1, and the files stay.
  out=$(cmake --install "$build" --prefix "$work/locked" 2>&1) || fail "installing: $out"
  chmod a-w "$work/locked/bin"
  out=$(bash "$uninstall" "$work/locked" "$build" 2>&1) &&
    fail "an uninstall that could not remove bin/rewhen answered 0: $out"
  grep -qF "$work/locked/bin/rewhen" <<<"$out" || fail "the failure does not name bin/rewhen: $out"
  [ -f "$work/locked/bin/rewhen" ] || fail "bin/rewhen is gone"
  chmod u+w "$work/locked/bin"
  out=$(bash "$uninstall" "$work/locked" "$build" 2>&1) || fail "the second try failed: $out"
elif ! command -v setpriv >/dev/null || ! id nobody >/dev/null 2>&1; then
  echo "note: no setpriv or no user nobody: the uninstall as a normal user is not checked"
else
  # Installed by root; a normal user's uninstall may remove nothing of it: status 1, and the
  # files stay. That user runs copies of the script and the record where it can reach them.
  as_nobody=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
  chmod 755 "$work"
  out=$(cmake --install "$build" --prefix "$work/root" 2>&1) || fail "installing: $out"
  mkdir "$work/records" && cp "$uninstall" "$build"/install_record_*.txt "$work/records/"
  chmod -R a+rX "$work/records" "$work/root"
  if ! "${as_nobody[@]}" test -r "$work/records/uninstall"; then
    echo "note: nobody cannot reach $work (TMPDIR in a directory of mode 0700?): not checked"
  else
    out=$("${as_nobody[@]}" bash "$work/records/uninstall" "$work/root" "$work/records" 2>&1) &&
      fail "a normal user's uninstall of root's files answered 0: $out"
    grep -qF "$work/root/bin/rewhen" <<<"$out" || fail "the failure does not name bin/rewhen: $out"
    [ -f "$work/root/bin/rewhen" ] || fail "bin/rewhen is gone"
  fi
  out=$(bash "$uninstall" "$work/root" "$build" 2>&1) || fail "root's uninstall failed: $out"
  [ -z "$(ls -A "$work/root" 2>/dev/null)" ] || fail "root's uninstall left: $(tree "$work/root")"
  echo "note: as root, which may write any file: an unwritable manifest is checked as a normal user"
fi
[ "$failed" = 0 ] && echo "install and uninstall: the prefix is left as it was found"
exit "$failed"

#!/bin/bash
# Run as root in a mount namespace of its own (unshare -m --propagation private): a FUSE FAT
# driver that a normal user ('nobody') starts on an image file of its own, and rewhen run by
# that user on it, as a user with a memory card image would. Such a driver opens /dev/fuse
# itself, so a node that anyone may open is bound over it in this namespace alone.
# Usage: user_fuse_fat.sh WORK REWHEN (WORK holds fat.img, m/ to mount it on and out/, all the
# user's). Prints one "name value" line for each thing the test judges.
set -eu
work=$1
mount -t tmpfs -o mode=755 devfuse "$work/dev"
mknod -m 666 "$work/dev/fuse" c 10 229
mount --bind "$work/dev/fuse" /dev/fuse
exec setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups bash -s "$@" <<'AS_USER'
set -u
work=$1 rewhen=$2 m=$1/m
mount_fat() { fusefat -o rw+ "$work/fat.img" "$m" >/dev/null 2>&1; }
mount_fat || { echo "mounted no"; exit 0; }
echo "owner $(sed -n "s|.* $m .*user_id=\([0-9]*\).*|\1|p" /proc/self/mountinfo)"
cd "$m"
printf 'contents\n' >c.txt
TZ=UTC touch -d '2010-11-12 13:14:16' c.txt
before=$(stat -c '%X %Y' c.txt)
# 1979-12-31 20:00 UTC, before the 1980 of a FAT volume kept at UTC: refused before any set.
out=$(TZ=Asia/Tokyo strace -qq -o "$work/out/trace" -e trace=/^utimensat "$rewhen" c.txt wdate \
  01-01-80 05:00:00)
echo "before-1980 $? $out"
echo "sets $(grep -c utimensat "$work/out/trace")"
out=$(TZ=UTC "$rewhen" c.txt wdate 01-20-96 14:30:00)
echo "in-range $? $out"
cd /
fusermount -u "$m"
mount_fat
echo "before $before"
echo "after $(stat -c '%X %Y' "$m/c.txt")"
echo "contents $(cat "$m/c.txt")"
fusermount -u "$m"
AS_USER

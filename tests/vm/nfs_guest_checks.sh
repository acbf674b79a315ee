#!/bin/bash
# The checks that run inside the virtual machine, as its first process: the built rewhen on an
# NFS share that the kernel's server exports on the guest's own loopback, mounted with the
# kernel's client. Each result is judged by the server's backing file, also after the share is
# mounted again. Prints one "ok" or "not ok" line a check and a last "checks done, N failed"
# line on the console, then powers the machine off.
. /guest.sh
. /nfs_server.sh

attach() {  # attach OPTIONS: mounts the share anew at /mnt
  umount /mnt 2>/dev/null
  mount -t nfs4 -o "vers=4.2${1:+,$1}" 127.0.0.1:/srv/data/share /mnt ||
    { echo "not ok - mount -o $1"; failed=$((failed + 1)); }
  mounted_options=$1
}
reattach() { attach "$mounted_options"; }

server() {  # last access and last write of the backing file of /mnt/$1, in seconds
  stat -c '%X %Y' "/srv/data/share/$1"
}
at() { TZ=$1 date -d "$2" +%s; }

# Files made on the server, before the share is mounted.
a0=1000000000
m0=1100000000
fresh() {  # fresh NAME...
  for name in "$@"; do
    file=/srv/data/share/$name
    rm -f "$file"
    printf 'contents\n' >"$file"
    touch -a -d "@$a0" "$file"
    touch -m -d "@$m0" "$file"
  done
}

for options in "" actimeo=0 soft; do
  at_mount="nfs${options:+ -o $options}"
  fresh w.txt a.txt aw.txt c.txt
  attach "$options"
  run UTC /mnt/w.txt wdate 01-20-96 14:30:00
  check "$at_mount: wdate answers 0" "0 " "$status $out"
  check "$at_mount: wdate stored, last access kept" "$a0 822148200" "$(server w.txt)"
  run America/New_York /mnt/a.txt adate 07-04-99 09:08:06
  check "$at_mount: adate answers 0" "0 " "$status $out"
  check "$at_mount: adate stored, last write kept" \
    "$(at America/New_York '1999-07-04 09:08:06') $m0" "$(server a.txt)"
  run Asia/Tokyo /mnt/aw.txt adate wdate
  check "$at_mount: adate wdate answers 0" "0 " "$status $out"
  check "$at_mount: the last write copied" "$m0 $m0" "$(server aw.txt)"
  # NFS keeps no creation stamp a client can set.
  run UTC /mnt/c.txt cdate 03-04-105 06:07:08
  check "$at_mount: cdate is refused" "9 DosSetfileInfo returned 50" "$status $out"
  check "$at_mount: cdate keeps last access and last write" "$a0 $m0" "$(server c.txt)"
  reattach
  check "$at_mount: after a remount, wdate as stored" "$a0 822148200" "$(server w.txt)"
  check "$at_mount: and the client shows it" "822148200" "$(stat -c %Y /mnt/w.txt)"
  umount /mnt
done

# Two names of one file in one directory, hard links (one inode on the client) and symbolic
# links, both matched: the run's own holding of one name (opened ahead, released behind) never
# stops the other's turn. Several runs, so that both orders of the names' turns are met.
links=/srv/data/share/links
rm -rf "$links"
mkdir "$links"
for i in 0 1 2 3 4 5; do
  printf 'contents\n' >"$links/h${i}a.dat"
  ln "$links/h${i}a.dat" "$links/h${i}b.dat"
  printf 'contents\n' >"$links/s${i}a.dat"
  ln -s "s${i}a.dat" "$links/s${i}b.dat"
done
attach ""
for day in 20 21 22 23; do
  run UTC '/mnt/links/*.dat' wdate "01-$day-96" 14:30:00
  check "two names of one file: the run of the $day answers 0" "0 " "$status $out"
done
kept=$(for f in "$links"/h*.dat "$links"/s?a.dat; do stat -c %Y "$f"; done | sort -u)
check "two names of one file: every file holds the last run's stamp" 822407400 "$kept"
umount /mnt

# A share that fails in mid-run.
many=/srv/data/share/many
attach_many() { attach "$1"; }
serve_again() {
  start_server
  sleep 12  # the grace after a start, in which the client takes its state back
}

# The server stopped for good while the run is held at its set (a soft mount gives up): the
# run ends with the set's failure; the server serves again before the second run.
disrupted_run "a soft mount whose server stopped, at a set" soft,timeo=10,retrans=1 \
  stop_server utimensat serve_again
# The same at an open: the open in flight when the server stopped. One file at a time, so that
# the 45th open is the run's own thread's (the count is of each thread's calls: opened ahead by
# several, no thread may reach it, and the run is never held).
held_through="prlimit --nofile=48:48"
disrupted_run "a soft mount whose server stopped, at an open" soft,timeo=10,retrans=1 \
  stop_server openat serve_again
# The same at a lock, one file at a time (a descriptor limit too small to open ahead), where
# no status is kept (actimeo=0): the lock fails, and so does the read of the file's kind.
disrupted_run "a soft mount whose server stopped, at a lock" soft,timeo=10,retrans=1,actimeo=0 \
  stop_server fcntl serve_again
held_through=
# A hard mount waits for the server: stopped for 15 s and started again, the run finishes.
stop_for_a_while() {
  stop_server
  sleep 15
  start_server
}
disrupted_run "a hard mount whose server stopped for 15 s" "" stop_for_a_while
check "a hard mount: the run finished as asked" "0 " "$(cat /tmp/status) $(cat /tmp/out)"

umount /mnt 2>/dev/null
finish

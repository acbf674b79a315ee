#!/bin/bash
# The checks that run inside the virtual machine, as its first process: the built rewhen on SMB
# shares that Samba serves on the guest's own loopback, mounted with the kernel's SMB client.
# Each result is judged by the server's backing file (its stamps, and the creation time kept in
# its DOS attributes), also after the share is mounted again. Prints one "ok" or "not ok" line a
# check and a last "checks done, N failed" line on the console, then powers the machine off.
. /guest.sh
start_guest
mkdir -p /images /srv/data /srv/small /mnt /run/samba /var/log/samba
for module in loop ext4 cifs; do
  modprobe "$module" || echo "could not load $module"
done

# The backing file systems: ext4 with the default inodes, and ext4 with 128-byte inodes, which
# stores no stamp past 2038-01-19 03:14:07 UTC.
truncate -s 64M /images/data.img /images/small.img
mkfs.ext4 -q -F /images/data.img
mkfs.ext4 -q -F -I 128 /images/small.img
mount -o loop /images/data.img /srv/data
mount -o loop /images/small.img /srv/small
mkdir -p /srv/data/share /srv/data/nodos
cat >/etc/samba/smb.conf <<'EOF'
[global]
  server role = standalone server
  interfaces = lo
  bind interfaces only = yes
  disable netbios = yes
  smb ports = 445
  load printers = no
  passdb backend = tdbsam
  log file = /tmp/smbd.log
[share]
  path = /srv/data/share
  read only = no
[nodos]
  path = /srv/data/nodos
  read only = no
  store dos attributes = no
[small]
  path = /srv/small
  read only = no
EOF
printf 'secret\nsecret\n' | smbpasswd -s -a root >/dev/null
smbd --foreground --no-process-group >/tmp/smbd.out 2>&1 &
smbd_pid=$!
for _ in $(seq 120); do
  (exec 3<>/dev/tcp/127.0.0.1/445) 2>/dev/null && break
  sleep 0.5
done

share_of() {  # the backing directory of share $1
  case $1 in
    small) echo /srv/small ;;
    *) echo "/srv/data/$1" ;;
  esac
}

mounted_share= mounted_options=
attach() {  # attach SHARE OPTIONS: mounts it anew at /mnt
  umount /mnt 2>/dev/null
  mount -t cifs "//127.0.0.1/$1" /mnt -o "username=root,password=secret${2:+,$2}" ||
    { echo "not ok - mount //127.0.0.1/$1 -o $2"; failed=$((failed + 1)); }
  mounted_share=$1 mounted_options=$2
}

reattach() { attach "$mounted_share" "$mounted_options"; }


server() {  # last access and last write of the backing file of /mnt/$1, in seconds
  stat -c '%X %Y' "$(share_of "$mounted_share")/$1"
}

server_creation() {  # the creation time that the server keeps for /mnt/$1, in seconds
  python3 - "$(share_of "$mounted_share")/$1" <<'EOF'
import os, sys
from samba.dcerpc import xattr
from samba.ndr import ndr_unpack
info = ndr_unpack(xattr.DOSATTRIB, os.getxattr(sys.argv[1], "user.DOSATTRIB")).info
print(info.create_time // 10**7 - 11644473600)
EOF
}

at() { TZ=$1 date -d "$2" +%s; }

# Files made on the server, before the share is mounted: last access 2001-09-09 01:46:40 UTC,
# earlier than the last write 2004-11-09 11:33:20 UTC, which the client shows as the last write.
a0=1000000000
m0=1100000000
fresh() {  # fresh SHARE NAME...
  for name in "${@:2}"; do
    file=$(share_of "$1")/$name
    rm -f "$file"
    printf 'contents\n' >"$file"
    touch -a -d "@$a0" "$file"
    touch -m -d "@$m0" "$file"
  done
}

for options in "" nobrl actimeo=0 vers=3.1.1; do
  at_mount="share${options:+ -o $options}"
  fresh share w.txt a.txt c.txt wa.txt aw.txt ca.txt n.txt p1.txt p2.txt p3.txt
  attach share "$options"

  # Placed on the server's disk, w.txt has no DOS attributes yet: the server works its
  # creation stamp out from the other stamps, and a set of them must not move it.
  born=$(stat -c %W /mnt/w.txt)
  run UTC /mnt/w.txt wdate 01-20-96 14:30:00
  check "$at_mount: wdate answers 0" "0 " "$status $out"
  check "$at_mount: wdate stored, last access kept" "$a0 822148200" "$(server w.txt)"
  check "$at_mount: wdate keeps the creation the server showed" "$born" "$(server_creation w.txt)"

  # Earlier than the last write: the client shows it as the last write.
  run America/New_York /mnt/a.txt adate 07-04-99 09:08:06
  check "$at_mount: adate answers 0" "0 " "$status $out"
  check "$at_mount: adate stored, last write kept" \
    "$(at America/New_York '1999-07-04 09:08:06') $m0" "$(server a.txt)"

  run Asia/Tokyo /mnt/c.txt cdate 03-04-105 06:07:08
  check "$at_mount: cdate answers 0" "0 " "$status $out"
  check "$at_mount: cdate stored" "$(at Asia/Tokyo '2005-03-04 06:07:08')" \
    "$(server_creation c.txt)"
  check "$at_mount: cdate keeps last access and last write" "$a0 $m0" "$(server c.txt)"

  # The copies take the last access that the server holds, not the one the client shows.
  run UTC /mnt/wa.txt wdate adate
  check "$at_mount: wdate adate answers 0" "0 " "$status $out"
  check "$at_mount: wdate adate copies the server's last access" "$a0 $a0" "$(server wa.txt)"
  # A copy into the creation stamp (given one of its own first): the last access it copies is
  # the server's, not the last write that the client shows in its place.
  run Asia/Tokyo /mnt/ca.txt cdate 03-04-105 06:07:08
  run UTC /mnt/ca.txt cdate adate
  check "$at_mount: cdate adate answers 0" "0 " "$status $out"
  run UTC /mnt/aw.txt adate wdate
  check "$at_mount: adate wdate answers 0" "0 " "$status $out"
  check "$at_mount: adate wdate copies the last write" "$m0 $m0" "$(server aw.txt)"

  before=$(date +%s)
  run Europe/Berlin /mnt/n.txt wdate current
  after=$(date +%s)
  check "$at_mount: wdate current answers 0" "0 " "$status $out"
  read -r access write < <(server n.txt)
  check "$at_mount: wdate current stores the time of the run, last access kept" \
    "$a0 yes" "$access $([ "$write" -ge $((before - 2)) ] && [ "$write" -le "$after" ] &&
                          echo yes || echo "no: $write not in $before..$after")"

  run UTC '/mnt/p*.txt' wdate 01-20-96 14:30:00
  check "$at_mount: a pattern answers 0" "0 " "$status $out"
  check "$at_mount: every matching file changed" \
    "$a0 822148200,$a0 822148200,$a0 822148200" "$(server p1.txt),$(server p2.txt),$(server p3.txt)"

  reattach
  check "$at_mount: after a remount the client shows what the server holds" \
    "$(at Asia/Tokyo '2005-03-04 06:07:08')" "$(stat -c %W /mnt/c.txt)"
  check "$at_mount: and the creation of w.txt as it was" "$born" "$(stat -c %W /mnt/w.txt)"
  check "$at_mount: cdate adate stored the server's last access" "$a0" "$(stat -c %W /mnt/ca.txt)"
  check "$at_mount: the contents are kept" contents "$(cat /mnt/w.txt)"
  umount /mnt
done

# A client that offers no query of the server (the request fails as unknown): what the client
# shows is checked instead, where a last access earlier than the last write shows as the last
# write.
for options in "" actimeo=0; do
  at_mount="share${options:+ -o $options}, without the server's view"
  fresh share q.txt r.txt
  attach share "$options"
  for name in q.txt r.txt; do
    out=$(TZ=UTC strace -qq -o /dev/null -e inject=ioctl:error=ENOTTY /rewhen "/mnt/$name" \
          "$([ $name = q.txt ] && echo adate || echo wdate)" 07-04-99 09:08:06)
    status=$?
    check "$at_mount: $name answers 0" "0 " "$status $out"
  done
  check "$at_mount: an earlier adate is stored" "931079286 $m0" "$(server q.txt)"
  check "$at_mount: wdate stored, last access kept" "$a0 931079286" "$(server r.txt)"
  umount /mnt
done

# A client whose status reports no last access (as some kernels' clients' does), which a
# library preloaded into rewhen stands for: the copy takes the last access the server holds.
fresh share hidden.txt
attach share ""
out=$(TZ=UTC LD_PRELOAD=/hide_access.so /rewhen /mnt/hidden.txt wdate adate)
status=$?
check "no last access reported: wdate adate answers 0" "0 " "$status $out"
check "no last access reported: the server's last access is copied" "$a0 $a0" \
  "$(server hidden.txt)"
umount /mnt

# Another locker of the file, on the same client: the file is refused as locked, not changed.
fresh share held.txt
attach share ""
flock -x /mnt/held.txt -c 'sleep 4' &
locker=$!
sleep 1
run UTC /mnt/held.txt wdate 01-20-96 14:30:00
check "a file that another program holds is refused" "8 DosOpen returned 32" "$status $out"
check "and left as it was" "$a0 $m0" "$(server held.txt)"
wait "$locker"

# The ends of the packed words' range, and past 2038, on a server that stores them.
fresh share b.txt
run UTC /mnt/b.txt wdate 01-01-80 00:00:00
check "1980-01-01 00:00:00 answers 0" "0 " "$status $out"
check "and is stored" "$a0 315532800" "$(server b.txt)"
run UTC /mnt/b.txt wdate 01-19-138 03:14:08
check "2038-01-19 03:14:08 answers 0" "0 " "$status $out"
check "and is stored" "$a0 2147483648" "$(server b.txt)"
run UTC /mnt/b.txt adate 12-31-207 23:59:58
check "2107-12-31 23:59:58 answers 0" "0 " "$status $out"
check "and is stored" "4354819198 2147483648" "$(server b.txt)"
reattach
check "all still stored after a remount" "4354819198 2147483648" "$(server b.txt)"
umount /mnt

# A server whose file system stores no last access past 2038: what it holds is asked of it, so
# the refusal is seen and nothing is changed.
fresh small late.txt
attach small ""
run UTC /mnt/late.txt adate 01-19-138 03:14:08
check "a last access past 2038 that the server clamps is refused" \
  "9 DosSetfileInfo returned 87" "$status $out"
check "and nothing is changed" "$a0 $m0" "$(server late.txt)"
umount /mnt

# A share that keeps no DOS attributes still takes the last write; it keeps no creation stamp
# of its own, so a creation stamp asked for is refused with nothing changed, also after a
# remount.
fresh nodos w.txt c.txt
attach nodos ""
born_w=$(stat -c %W /mnt/w.txt)
born_c=$(stat -c %W /mnt/c.txt)
run UTC /mnt/w.txt wdate 01-20-96 14:30:00
check "nodos: wdate answers 0" "0 " "$status $out"
check "nodos: wdate stored, last access kept" "$a0 822148200" "$(server w.txt)"
run Asia/Tokyo /mnt/c.txt cdate 03-04-105 06:07:08
check "nodos: cdate is refused" "9 DosSetfileInfo returned 87" "$status $out"
check "nodos: and the other stamps are kept" "$a0 $m0" "$(server c.txt)"
reattach
echo "  note: nodos creation of w.txt before wdate $born_w, after $(stat -c %W /mnt/w.txt)"
check "nodos: after a remount the creation is the one before cdate" "$born_c" \
  "$(stat -c %W /mnt/c.txt)"
check "nodos: and the last write the one stored" "$a0 822148200" "$(server w.txt)"
umount /mnt

# A share that fails in mid-run (disrupted_run, in guest.sh), over files the server makes.
many=/srv/data/share/many
attach_many() { attach share "$1"; }
connection_processes() {  # the server's processes of the client's connections
  smbstatus -p 2>/dev/null | awk -v parent="$smbd_pid" '$1 ~ /^[0-9]+$/ && $1 != parent { print $1 }'
}
# The server's process of the connection killed (a server restarted): the client reconnects
# while the run is held, and the listing it had begun is gone on the server.
kill_connection() {
  local pid
  for pid in $(connection_processes); do kill -9 "$pid"; done
}
disrupted_run "a lost connection" echo_interval=1 kill_connection

# Every process of the server killed, and the server started again 8 s later: the client
# reconnects to the new one, which knows nothing of the listing begun.
restart_server() {
  local pid
  for pid in $(connection_processes) "$smbd_pid"; do kill -9 "$pid"; done
  wait "$smbd_pid" 2>/dev/null
  sleep 8
  smbd --foreground --no-process-group >>/tmp/smbd.out 2>&1 &
  smbd_pid=$!
}
disrupted_run "a server restarted" echo_interval=1 restart_server

# The server stops answering for 20 s (its process of the connection stopped, as when the link
# drops), then answers again: the client gives the connection up and makes a new one.
pause_connection() {
  local pids
  pids=$(connection_processes)
  kill -STOP $pids
  sleep 20
  kill -CONT $pids
}
disrupted_run "a server that stops answering for 20 s" echo_interval=5 pause_connection

kill "$smbd_pid"
wait "$smbd_pid" 2>/dev/null
finish

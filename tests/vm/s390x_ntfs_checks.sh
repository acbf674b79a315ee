#!/bin/sh
# The checks that run inside the s390x virtual machine, as its first process: the s390x rewhen
# on the NTFS image that is the machine's disk, through the NTFS driver in user space. It sets
# c.txt's creation and copies r.txt's creation (set by the host) into its last write; the host
# judges what reached the disk once the machine is off. Prints one "ok" or "not ok" line a
# check and a last "checks done, N failed" line on the console, then powers the machine off.
export PATH=/bin
/bin/busybox mount -t proc proc /proc
/bin/busybox --install -s /bin
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
for module in /modules/*.ko; do
  insmod "$module" || echo "could not load $module"
done

# shellcheck source=tests/vm/guest.sh
. /guest.sh

# r.txt's creation as the host set it: 1999-07-04 09:08:06 UTC.
t1999=931079286

for _ in $(seq 60); do [ -b /dev/vda ] && break; sleep 0.5; done
check "the machine is the big-endian s390x" s390x "$(uname -m)"
if ntfs-3g /dev/vda /mnt; then
  run America/New_York /mnt/c.txt cdate 03-04-105 06:07:08
  check "cdate answers 0 and prints nothing" "0 " "$status $out"
  run UTC /mnt/r.txt wdate cdate
  check "copying the creation into the last write answers 0" "0 " "$status $out"
  check "r.txt's last write is its creation" "$t1999" "$(stat -c %Y /mnt/r.txt)"
  umount /mnt
  # The driver writes what it still holds as it ends: the disk is judged only after that.
  for _ in $(seq 120); do pidof ntfs-3g >/dev/null || break; sleep 0.5; done
  check "the driver has ended after the unmount" "" "$(pidof ntfs-3g)"
  sync
else
  check "ntfs-3g mounts the disk" 0 1
fi
finish

#!/bin/sh
# The checks that run inside the virtual machine, as its first process: the built rewhen on
# vfat, exFAT, nilfs2 and ntfs3 through the kernel's own drivers, each stamp read after a remount.
# Prints one "ok" or "not ok" line a check and a last "checks done, N failed" line on the
# console, then powers the machine off.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /tmp /mnt
mount -t tmpfs tmp /tmp
for module in /modules/*.ko; do
  insmod "$module" || echo "could not load $module"
done

. /guest.sh


stamps() {  # last access and last write of $1, in seconds
  stat -c '%X %Y' "$1"
}

# The instants, computed on the build machine: 1996-01-20 19:30:00, 1999-07-04 09:08:06 and
# its day, 2010-11-12 13:14:16 and its day, 1980-01-01 14:00:00 (all UTC).
t1996=822166200
t1999=931079286
d1999=931046400
t2010=1289567656
d2010=1289520000
t1980=315583200

volume() {  # volume NAME IMAGE TYPE OPTIONS: mounts it anew at /mnt
  umount /mnt 2>/dev/null
  loop=$(losetup -f)
  losetup "$loop" "$2" || { echo "not ok - $1: no loop device"; failed=$((failed + 1)); }
  mount -t "$3" -o "$4" "$loop" /mnt ||
    { echo "not ok - $1: mount"; dmesg | tail -n 5 | sed "s/^/  /"; failed=$((failed + 1)); }
  current_image=$2 current_type=$3 current_options=$4
}

remount() {
  loop=$(grep ' /mnt ' /proc/mounts | cut -d ' ' -f 1)
  umount /mnt
  losetup -d "$loop"
  loop=$(losetup -f)
  losetup "$loop" "$current_image"
  mount -t "$current_type" -o "$current_options" "$loop" /mnt
}

# FAT keeps only the day of last access, exFAT the instant: $1 is the day, $2 the instant.
access_as_kept() {
  if [ "$current_type" = vfat ]; then echo "$1"; else echo "$2"; fi
}

for fs in vfat exfat; do
  if [ "$fs" = vfat ]; then
    volume "$fs" /images/vfat.img vfat iocharset=utf8,tz=UTC
  else
    volume "$fs" /images/exfat.img exfat iocharset=utf8,time_offset=0
  fi
  printf 'contents\n' >/mnt/a.txt
  TZ=UTC touch -d '2010-11-12 13:14:16' /mnt/a.txt
  remount
  before=$(stamps /mnt/a.txt)
  check "$fs: the stamps set before" "$(access_as_kept $d2010 $t2010) $t2010" "$before"

  run America/New_York /mnt/a.txt wdate 01-20-96 14:30:00
  check "$fs: wdate answers 0" "0 " "$status $out"
  remount
  check "$fs: wdate stored, last access kept" "${before% *} $t1996" "$(stamps /mnt/a.txt)"

  run UTC '/mnt/*.txt' adate 07-04-99 09:08:06
  check "$fs: adate answers 0" "0 " "$status $out"
  remount
  check "$fs: adate stored as the volume keeps it, last write kept" \
    "$(access_as_kept $d1999 $t1999) $t1996" "$(stamps /mnt/a.txt)"

  # 1979-12-31 20:00 UTC, before the volume's 1980: refused, nothing changed.
  before=$(stamps /mnt/a.txt)
  run Asia/Tokyo /mnt/a.txt wdate 01-01-80 05:00:00
  check "$fs: a stamp before 1980 is refused" "9 DosSetfileInfo returned 87" "$status $out"
  remount
  check "$fs: nothing changed by the refusal" "$before" "$(stamps /mnt/a.txt)"
  run Asia/Tokyo /mnt/a.txt wdate 01-01-80 23:00:00
  check "$fs: later that day is held" "0 " "$status $out"
  remount
  check "$fs: and stored" "${before% *} $t1980" "$(stamps /mnt/a.txt)"

  # The last write is judged by the whole instant, not by its day as the last access is on
  # vfat: 2108-01-01 09:00 UTC, which the volume stores as 2107-12-31 23:59:58, the same
  # stretch of a day before it.
  if [ "$fs" = vfat ]; then
    before=$(stamps /mnt/a.txt)
    run HST10 /mnt/a.txt wdate 12-31-207 23:00:00
    check "$fs: a last write past 2107 is refused" "9 DosSetfileInfo returned 87" "$status $out"
    remount
    check "$fs: nothing changed by that refusal" "$before" "$(stamps /mnt/a.txt)"
  fi

  # A name of 255 UTF-16 units, 765 bytes, the longest the volume allows: changed like any
  # other, by a pattern and by its name. One unit more cannot be made, and is refused.
  mkdir /mnt/long
  long=
  for i in $(seq 255); do long=$long$(printf '\346\227\245'); done
  printf 'x' >"/mnt/long/$long" || check "$fs: a long name can be made" 0 1
  for pattern in '/mnt/long/*' "/mnt/long/$long"; do
    TZ=UTC touch -d '2010-11-12 13:14:16' "/mnt/long/$long"
    run UTC "$pattern" wdate 01-20-96 19:30:00
    check "$fs: a name of 255 units is changed ($pattern)" "0 " "$status $out"
    remount
    check "$fs: and stored ($pattern)" "$t1996" "$(stat -c %Y "/mnt/long/$long")"
  done
  past=$long$(printf '\346\227\245')
  if (printf 'x' >"/mnt/long/$past") 2>/dev/null; then
    check "$fs: a name of 256 units cannot be made" 0 1
  fi
  # exFAT's driver refuses to look such a name up; vfat's finds no file by it.
  run UTC "/mnt/long/$past" wdate 01-20-96 19:30:00
  check "$fs: a name of 256 units is refused" \
    "$(if [ "$fs" = vfat ]; then echo 2 File not found; else echo 5 DosFindFirst returned 206; fi)" \
    "$status $out"

  # A name typed in another case is found or not as the driver's own lookup has it: exFAT
  # ignores case; vfat mounted with iocharset=utf8, as here, does not (the kernel says so as it
  # mounts it). A pattern with wildcards is matched against the names as stored, case and all.
  printf 'x' >/mnt/Mixed.Txt
  TZ=UTC touch -d '2010-11-12 13:14:16' /mnt/Mixed.Txt
  run UTC /mnt/mixed.TXT wdate 01-20-96 19:30:00
  check "$fs: a name in another case is found as the driver looks it up" \
    "$(if [ "$fs" = vfat ]; then echo '2 File not found'; else echo '0 '; fi)" "$status $out"
  run UTC '/mnt/mixed.*' wdate 07-04-99 09:08:06
  check "$fs: a pattern in another case matches nothing" "4 No more files" "$status $out"
  remount
  check "$fs: only a name found was changed" \
    "$(if [ "$fs" = vfat ]; then echo $t2010; else echo $t1996; fi)" \
    "$(stat -c %Y /mnt/Mixed.Txt)"
  check "$fs: the contents are kept" contents "$(cat /mnt/a.txt)"
done

# A FAT volume that keeps its times five hours behind UTC: 1980-01-01 02:00 UTC is before
# its 1980.
volume vfat-offset /images/vfat.img vfat iocharset=utf8,time_offset=-300
printf 'contents\n' >/mnt/o.txt
remount
before=$(stamps /mnt/o.txt)
run UTC /mnt/o.txt wdate 01-01-80 02:00:00
check "vfat at UTC-5: a stamp before its 1980 is refused" "9 DosSetfileInfo returned 87" \
  "$status $out"
remount
check "vfat at UTC-5: nothing changed" "$before" "$(stamps /mnt/o.txt)"

# nilfs2 keeps no last access on disk: it shows one until the volume is mounted again, then the
# last write. A change of it is refused as not supported, with nothing changed.
volume nilfs2 /images/nilfs2.img nilfs2 rw
printf 'contents\n' >/mnt/n.txt
TZ=UTC touch -d '2010-11-12 13:14:16' /mnt/n.txt
remount
before=$(stamps /mnt/n.txt)
run UTC /mnt/n.txt adate 07-04-99 09:08:06
check "nilfs2: adate is refused" "9 DosSetfileInfo returned 50" "$status $out"
remount
check "nilfs2: nothing changed by the refusal" "$before" "$(stamps /mnt/n.txt)"
run America/New_York /mnt/n.txt wdate 01-20-96 14:30:00
check "nilfs2: wdate answers 0" "0 " "$status $out"
remount
check "nilfs2: wdate stored" "$t1996" "$(stat -c %Y /mnt/n.txt)"
check "nilfs2: the contents are kept" contents "$(cat /mnt/n.txt)"

# ntfs3 keeps every stamp to its 100 ns and a creation stamp that no call of the kernel's sets:
# wdate is stored as asked, cdate refused with nothing changed, and every set is read back, so
# that one which answers done but stores nothing is refused too.
if grep -qw ntfs3 /proc/filesystems; then
  volume ntfs3 /images/ntfs.img ntfs3 rw
  printf 'contents\n' >/mnt/t.txt
  TZ=UTC touch -d '2010-11-12 13:14:16' /mnt/t.txt
  remount
  before=$(stamps /mnt/t.txt)
  run Asia/Tokyo /mnt/t.txt wdate 01-21-96 04:30:00
  check "ntfs3: wdate answers 0" "0 " "$status $out"
  remount
  check "ntfs3: wdate stored, last access kept" "${before% *} $t1996" "$(stamps /mnt/t.txt)"
  before=$(stamps /mnt/t.txt)
  run UTC /mnt/t.txt cdate 03-04-105 06:07:08
  check "ntfs3: cdate is refused" "9 DosSetfileInfo returned 50" "$status $out"
  out=$(REWHEN_TEST_SET_UNSTORED=1 REWHEN_TEST_GRAIN=1 LD_PRELOAD=/unstored.so TZ=UTC \
        /rewhen /mnt/t.txt wdate 07-04-99 09:08:06)
  status=$?
  check "ntfs3: a set that stores nothing is refused" "9 DosSetfileInfo returned 87" "$status $out"
  remount
  check "ntfs3: nothing changed by the refusals" "$before" "$(stamps /mnt/t.txt)"
else
  echo "skipped - ntfs3: this kernel has no ntfs3 driver"
fi

umount /mnt
finish

#!/usr/bin/env bash
# The creation stamp on NTFS as a big-endian machine stores it: the NTFS driver in user space
# hands the stamp over in the processor's own byte order, which only a big-endian processor
# tells apart from the disk's little-endian one. Debian's own s390x kernel is booted under
# qemu-system-s390x (software emulation) with a small initramfs that holds busybox, the driver
# (ntfs-3g) with its libraries, the fuse module, the zones the checks use and the s390x rewhen;
# an NTFS image made and filled on this machine is its disk. The guest (s390x_ntfs_checks.sh)
# sets one file's creation and copies another's into its last write; this machine then reads
# the image with its own driver and judges what is on the disk.
#
#   s390x_ntfs_test.sh REWHEN_S390X [KERNEL_DEB]
#
# KERNEL_DEB is an s390x kernel package file, or the name of one; without it the kernel is the
# current linux-image-s390x of this system's Debian release. The s390x packages are downloaded
# with mmdebstrap and only unpacked (nothing of them runs here, and this system's architectures
# are not changed), then kept in the cache. Exits 77 (skipped) with the reason when a piece
# cannot be had.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rewhen=$(realpath "$1")
kernel_deb=${2:-}
[ ! -f "$kernel_deb" ] || kernel_deb=$(realpath "$kernel_deb")

# shellcheck source=tests/vm/host.sh
. "$here/host.sh"
for tool in qemu-system-s390x:qemu-system-misc mmdebstrap:mmdebstrap mkntfs:ntfs-3g \
            ntfs-3g:ntfs-3g setfattr:attr getfattr:attr busybox:busybox-static; do
  command -v "${tool%%:*}" >/dev/null ||
    skip "${tool%%:*} is not installed (Debian package ${tool#*:})"
done
[ "$(id -u)" -eq 0 ] || skip "mounting the image with ntfs-3g on this machine needs root"
[ -c /dev/fuse ] || skip "this machine has no /dev/fuse for its own ntfs-3g"
# An ELF program for a big-endian machine (byte 5 is 2) whose machine is S/390 (22).
[ "$(od -An -tu1 -j 5 -N 1 "$rewhen" | tr -d ' ') $(od -An -tu1 -j 18 -N 2 "$rewhen" | tr -d ' \n')" = \
  "2 022" ] || { echo "$rewhen is not an s390x program"; exit 2; }
# shellcheck source=/dev/null
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || skip "/etc/os-release names no Debian release"

work=$(mktemp -d)
trap 'umount "$work/mnt" 2>/dev/null || true; rm -rf "$work"' EXIT
cache=${XDG_CACHE_HOME:-$HOME/.cache}/rewhen-tests
mkdir -p "$cache"

# What the guest needs of Debian's unpacked s390x packages in $1, copied into the directory $2:
# the programs (busybox, ntfs-3g), their libraries, and, where $1 holds a kernel, the kernel
# (vmlinuz) and the modules of the disk (virtio over the channel subsystem, whose bus is built
# in) and of FUSE, unpacked, where they are not built in. Fails if a program or a library is
# missing; a missing kernel is told by the absence of vmlinuz.
gather() {
  local from=$1 to=$2 name found
  mkdir -p "$to/lib" "$to/modules"
  for name in busybox ntfs-3g; do
    found=$(find "$from/bin" "$from/usr/bin" -name "$name" 2>/dev/null | head -n 1 || true)
    [ -n "$found" ] || { echo "the s390x packages hold no $name"; return 1; }
    cp -L "$found" "$to/"
  done
  for name in ld64.so.1 libc.so.6 libntfs-3g.so.89; do
    found=$(find "$from" -path "*/s390x-linux-gnu/$name" 2>/dev/null | head -n 1 || true)
    [ -n "$found" ] || { echo "the s390x packages hold no $name"; return 1; }
    cp -L "$found" "$to/lib/"
  done
  gather_kernel "$from" "$to"
}
gather_kernel() {
  local from=$1 to=$2 found modules module n=0
  found=$(find "$from/boot" -name 'vmlinuz-*' 2>/dev/null | head -n 1 || true)
  [ -n "$found" ] || return 0
  cp "$found" "$to/vmlinuz"
  modules=$(find "$from/lib/modules" "$from/usr/lib/modules" -mindepth 1 -maxdepth 1 \
              2>/dev/null | head -n 1 || true)
  rm -f "$to"/modules/*
  for module in drivers/block/virtio_blk fs/fuse/fuse; do
    n=$((n + 1))
    copy_module "$modules" "$module" "$to/modules/$n-$(basename "$module").ko"
  done
}

# The guest's pieces, from Debian's s390x packages: extracted, not installed, so nothing of them
# runs here. Kept as one archive whose name holds what it is made of, and made anew after 30
# days (the kept one serves on where the packages cannot be had then).
packages=busybox-static,ntfs-3g
if [ -z "$kernel_deb" ]; then
  packages=$packages,linux-image-s390x
elif [ ! -f "$kernel_deb" ]; then
  packages=$packages,$kernel_deb
fi
key=$(printf '%s\n' "$codename" "$packages" "$(declare -f gather gather_kernel)" |
        sha256sum | cut -c 1-16)
pieces=$cache/s390x-ntfs-$key.tar
if [ ! -f "$pieces" ] || [ -n "$(find "$pieces" -mtime +30)" ]; then
  echo "downloading the s390x packages ($packages, $codename); they are kept in $cache"
  if mmdebstrap --quiet --variant=extract --arch=s390x --include="$packages" \
       "$codename" "$work/extract" >"$work/mmdebstrap.log" 2>&1; then
    gather "$work/extract" "$work/gathered" || skip "a piece that the guest needs is missing"
    tar -C "$work/gathered" -cf "$work/pieces.tar" .
    rm -f "$cache"/s390x-ntfs-*.tar
    mv "$work/pieces.tar" "$pieces"
    rm -rf "$work/extract" "$work/gathered"
  elif [ -f "$pieces" ]; then
    echo "could not download them again: the kept ones serve"
  else
    tail -n 20 "$work/mmdebstrap.log"
    skip "mmdebstrap could not download the s390x packages"
  fi
fi
mkdir "$work/pieces"
tar -C "$work/pieces" -xf "$pieces"
if [ -f "$kernel_deb" ]; then
  dpkg-deb -x "$kernel_deb" "$work/kernel"
  gather_kernel "$work/kernel" "$work/pieces"
fi
[ -f "$work/pieces/vmlinuz" ] || skip "the s390x kernel package holds no kernel"
vmlinuz=$work/pieces/vmlinuz

root=$work/root
mkdir -p "$root"/{bin,proc,sys,dev,tmp,mnt,etc,lib/s390x-linux-gnu}
cp "$work/pieces/busybox" "$work/pieces/ntfs-3g" "$root/bin/"
ln -s busybox "$root/bin/sh"  # the other applets are linked by /init
# The C library and the driver's own, at the paths the programs ask for them.
cp "$work"/pieces/lib/* "$root/lib/s390x-linux-gnu/"
ln -s s390x-linux-gnu/ld64.so.1 "$root/lib/ld64.so.1"
cp -r "$work/pieces/modules" "$root/modules"
ln -s /proc/mounts "$root/etc/mtab"
for zone in UTC America/New_York; do
  mkdir -p "$root/usr/share/zoneinfo/$(dirname "$zone")"
  cp -L "/usr/share/zoneinfo/$zone" "$root/usr/share/zoneinfo/$zone" ||
    skip "the zone $zone is not installed (Debian package tzdata)"
done
cp "$rewhen" "$root/rewhen"
cp "$here/s390x_ntfs_checks.sh" "$root/init"
cp "$here/guest.sh" "$root/guest.sh"
chmod 755 "$root/init"
(cd "$root" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1 >"$work/initrd.gz")

# NTFS ticks: 100 ns since 1601-01-01 UTC.
ticks() { echo $((($1 + 11644473600) * 10000000)); }
# The creation as this machine's driver has it, in ticks: the attribute that is big-endian
# whatever the processor, read as one number.
creation_of() {
  local hex
  hex=$(getfattr -n system.ntfs_crtime_be -e hex "$1" 2>/dev/null |
        sed -n 's/^system\.ntfs_crtime_be=//p')
  printf '%d' "${hex:-0}"
}
# A count of ticks as a date, for the notes.
as_date() {
  local seconds=$(($1 / 10000000 - 11644473600))
  date -u -d "@$seconds" '+%Y-%m-%d %H:%M:%S UTC' 2>/dev/null || echo "out of range"
}

# The instants: what the guest sets as c.txt's creation, 2005-03-04 06:07:08 at New York
# (11:07:08 UTC); r.txt's creation set here, 1999-07-04 09:08:06 UTC; and the last access
# and last write set here.
asked=$(date -u -d '2005-03-04 11:07:08' +%s)
r_creation=$(date -u -d '1999-07-04 09:08:06' +%s)
c_creation=$(date -u -d '2010-11-12 13:14:16' +%s)
access=$(date -u -d '1996-01-20 19:30:00' +%s)
write=$(date -u -d '2001-09-08 07:06:05' +%s)

image=$work/ntfs.img
truncate -s 16M "$image"
mkntfs -q -F -Q "$image" >/dev/null 2>&1
mkdir "$work/mnt"
ntfs-3g "$image" "$work/mnt"
for name in c r; do
  printf 'contents\n' >"$work/mnt/$name.txt"
  touch -a -d "@$access" "$work/mnt/$name.txt"
  touch -m -d "@$write" "$work/mnt/$name.txt"
done
setfattr -n system.ntfs_crtime_be -v "$(printf '0x%016x' "$(ticks "$c_creation")")" "$work/mnt/c.txt"
setfattr -n system.ntfs_crtime_be -v "$(printf '0x%016x' "$(ticks "$r_creation")")" "$work/mnt/r.txt"
[ "$(creation_of "$work/mnt/r.txt")" = "$(ticks "$r_creation")" ] ||
  { echo "this machine's ntfs-3g did not keep the creation it was given"; exit 1; }
umount "$work/mnt"

vm_qemu=(qemu-system-s390x -machine s390-ccw-virtio -accel "tcg,thread=multi" -smp 2)
vm_console=ttysclp0
vm_devices=(-drive "file=$image,if=none,id=disk,format=raw" -device "virtio-blk-ccw,drive=disk")
guest_status=0
# A deadline for the whole boot: it takes some seconds, under software emulation.
(boot_and_judge "$work/initrd.gz" 512 300 "the s390x guest") || guest_status=$?

# What is on the disk, read by this machine's (little-endian) driver, judged as the guests'
# checks are.
# shellcheck source=tests/vm/guest.sh
. "$here/guest.sh"
ntfs-3g -o ro "$image" "$work/mnt" ||
  { echo "not ok - host: this machine's ntfs-3g mounts the image the guest left"; exit 1; }
c_seen=$(creation_of "$work/mnt/c.txt")
echo "  note: host: c.txt's creation on the disk is $c_seen ticks, $(as_date "$c_seen")"
check "host: c.txt's creation is the instant asked in the guest" "$(ticks "$asked")" "$c_seen"
check "host: c.txt's last access and last write are kept" "$access $write" \
  "$(stat -c '%X %Y' "$work/mnt/c.txt")"
check "host: r.txt's last write is the creation set here" "$r_creation" \
  "$(stat -c %Y "$work/mnt/r.txt")"
check "host: r.txt's creation and last access are kept" "$(ticks "$r_creation") $access" \
  "$(creation_of "$work/mnt/r.txt") $(stat -c %X "$work/mnt/r.txt")"
umount "$work/mnt"
echo "host: $failed failed"

[ "$guest_status" -eq 0 ] && [ "$failed" -eq 0 ] || exit 1
echo "the creation stamp on NTFS from a big-endian guest: every check passed"

#!/usr/bin/env bash
# The built rewhen on vfat, exFAT and nilfs2 through the kernel's own drivers, which the kernel
# that runs the tests may lack: Debian's own kernel is booted under qemu (software emulation)
# with a small initramfs that holds busybox, rewhen with its libraries, the zones it is run in,
# the drivers and fresh images. The checks themselves are in guest_checks.sh.
#
#   kernel_fat_test.sh REWHEN [KERNEL_DEB]
#
# Without KERNEL_DEB the current linux-image package of this system's Debian release is
# downloaded with apt-get. Exits 77 (skipped) with the reason when a piece cannot be had.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rewhen=$(realpath "$1")
kernel_deb=${2:-}

# shellcheck source=tests/vm/host.sh
. "$here/host.sh"
for tool in qemu-system-x86_64:qemu-system-x86 busybox:busybox-static mkfs.vfat:dosfstools \
            mkfs.exfat:exfatprogs mkfs.nilfs2:nilfs-tools mkntfs:ntfs-3g cc:gcc; do
  command -v "${tool%%:*}" >/dev/null ||
    skip "${tool%%:*} is not installed (Debian package ${tool#*:})"
done
[ "$(uname -m)" = x86_64 ] || skip "the kernel booted is the amd64 one"
busybox=$(command -v busybox)
file -L "$busybox" 2>/dev/null | grep -q 'statically linked' ||
  ldd "$busybox" 2>&1 | grep -q 'not a dynamic' || skip "busybox is not the static one"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

unpack_kernel "$kernel_deb"

root=$work/root
mkdir -p "$root"/{bin,modules,images,proc,sys,dev,usr/share/zoneinfo/America,usr/share/zoneinfo/Asia}
cp "$busybox" "$root/bin/busybox"
for applet in $("$busybox" --list | grep -vx busybox); do
  ln -sf busybox "$root/bin/$applet"
done
# Dependencies first: the loop device, FAT before vfat, the character sets vfat is mounted with.
n=0
for module in drivers/block/loop fs/fat/fat fs/fat/vfat fs/nls/nls_cp437 fs/nls/nls_utf8 \
              fs/exfat/exfat fs/nilfs2/nilfs2 fs/ntfs3/ntfs3; do
  n=$((n + 1))
  copy_module "$modules" "$module" "$root/modules/$(printf '%02d' $n)-$(basename "$module").ko"
done
cp "$rewhen" "$root/rewhen"
# The program's libraries, at the paths it asks for them.
ldd "$rewhen" | grep -o '/[^ ]*' | while read -r library; do
  mkdir -p "$root$(dirname "$library")"
  cp -L "$library" "$root$library"
done
for zone in UTC America/New_York Asia/Tokyo; do
  cp -L "/usr/share/zoneinfo/$zone" "$root/usr/share/zoneinfo/$zone" ||
    skip "the zone $zone is not installed (Debian package tzdata)"
done
truncate -s 32M "$root/images/vfat.img" "$root/images/exfat.img" "$root/images/nilfs2.img" \
  "$root/images/ntfs.img"
mkfs.vfat "$root/images/vfat.img" >/dev/null
mkfs.exfat "$root/images/exfat.img" >/dev/null
# Segments of 16 blocks, so that 32 MiB is enough.
mkfs.nilfs2 -q -B 16 "$root/images/nilfs2.img"
mkntfs -q -F -Q "$root/images/ntfs.img" >/dev/null 2>&1
# A set that answers done and stores nothing, preloaded into rewhen: where every set is read
# back, it is refused.
cc -shared -fPIC -O2 -o "$root/unstored.so" "$here/../coarse_times.c"
cp "$here/guest_checks.sh" "$root/init"
cp "$here/guest.sh" "$root/guest.sh"
chmod 755 "$root/init"
(cd "$root" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1 >"$work/initrd.gz")

# A deadline for the whole boot: software emulation is slow, but not that slow.
boot_and_judge "$work/initrd.gz" 512 600 "kernel vfat, exFAT, nilfs2 and, where the kernel has it, ntfs3"

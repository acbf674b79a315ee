#!/usr/bin/env bash
# The built rewhen on SMB shares, against a real server: Debian's own kernel is booted under
# qemu with a Debian root, made with mmdebstrap, that holds Samba and the kernel's SMB client.
# Server and client run in the guest and meet on its own loopback; the guest has no network.
# The checks themselves are in smb_guest_checks.sh.
#
#   smb_test.sh REWHEN [KERNEL_DEB]
#
# Without KERNEL_DEB the current linux-image package of this system's Debian release is
# downloaded with apt-get. The guest's root (with the kernel's modules) is kept in
# ${XDG_CACHE_HOME:-~/.cache}/rewhen-tests, named after what it is made of, so that later runs
# reuse it. Exits 77 (skipped) with the reason when a piece cannot be had.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rewhen=$(realpath "$1")
kernel_deb=${2:-}

# shellcheck source=tests/vm/host.sh
. "$here/host.sh"
for tool in qemu-system-x86_64:qemu-system-x86 mmdebstrap:mmdebstrap busybox:busybox-static; do
  command -v "${tool%%:*}" >/dev/null ||
    skip "${tool%%:*} is not installed (Debian package ${tool#*:})"
done
[ "$(uname -m)" = x86_64 ] || skip "the kernel booted is the amd64 one"
[ "$(id -u)" -eq 0 ] || skip "making the guest's root with mmdebstrap needs root"
# shellcheck source=/dev/null
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || skip "/etc/os-release names no Debian release"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cache=${XDG_CACHE_HOME:-$HOME/.cache}/rewhen-tests
mkdir -p "$cache"

unpack_kernel "$kernel_deb" "$cache"
version=$(basename "$modules")

# The guest's root: Samba, the SMB client's mount helper, the tools the checks use (strace to
# take the client's query of the server away), and the
# kernel's modules that the SMB client, ext4 and the loop device need.
packages=samba,cifs-utils,python3-samba,kmod,e2fsprogs,attr,util-linux,mount,iproute2,tzdata,procps,strace
key=$(printf '%s\n' "$codename" "$version" "$packages" "$(sha256sum "$0" | cut -c 1-16)" |
      sha256sum | cut -c 1-16)
root_archive=$cache/smb-root-$key.cpio
if [ ! -f "$root_archive" ]; then
  echo "making the guest's root ($codename, kernel $version); it is kept in $cache"
  rm -f "$cache"/smb-root-*.cpio
  root=$work/root
  mmdebstrap --quiet --variant=minbase --include="$packages" \
    --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
    --dpkgopt='path-exclude=/usr/share/locale/*' --dpkgopt='path-exclude=/usr/share/info/*' \
    "$codename" "$root" >"$work/mmdebstrap.log" 2>&1 ||
    { tail -n 20 "$work/mmdebstrap.log"; skip "mmdebstrap could not make a $codename root"; }
  target=$root/lib/modules/$version
  mkdir -p "$target/kernel/drivers/block" "$target/kernel/net" "$target/kernel/fs"
  cp "$modules"/modules.builtin "$modules"/modules.builtin.modinfo "$modules"/modules.order \
    "$target/"
  cp -r "$modules"/kernel/crypto "$modules"/kernel/lib "$target/kernel/"
  cp -r "$modules"/kernel/net/dns_resolver "$target/kernel/net/"
  cp "$modules"/kernel/drivers/block/loop.ko* "$target/kernel/drivers/block/"
  for part in smb ext4 jbd2 mbcache.ko netfs fscache nls; do
    cp -r "$modules/kernel/fs/$part"* "$target/kernel/fs/" 2>/dev/null || true
  done
  chroot "$root" depmod "$version"
  (cd "$root" && find . | busybox cpio -o -H newc 2>/dev/null) >"$work/root.cpio"
  mv "$work/root.cpio" "$root_archive"
  rm -rf "$root"
fi

# What changes from run to run: the command under test and the checks, as a second archive
# laid over the root.
extra=$work/extra
mkdir -p "$extra"
cp "$rewhen" "$extra/rewhen"
cp "$here/smb_guest_checks.sh" "$extra/init"
cp "$here/guest.sh" "$extra/guest.sh"
# A status without the last access, as some kernels' SMB clients give, preloaded into rewhen.
cc -shared -fPIC -O2 -o "$extra/hide_access.so" "$here/../hide_access.c" ||
  skip "no C compiler for the library that hides the last access"
chmod 755 "$extra/init"
(cd "$extra" && find . | busybox cpio -o -H newc 2>/dev/null) >"$work/extra.cpio"
cat "$root_archive" "$work/extra.cpio" >"$work/initrd"

# A deadline for the whole boot: software emulation is slow, but not that slow.
boot_and_judge "$work/initrd" 2048 900 "SMB shares served by Samba"

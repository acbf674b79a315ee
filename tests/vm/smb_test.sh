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
prepare_debian_guest "$kernel_deb"

# The guest's root: Samba, the SMB client's mount helper, the tools the checks use (strace to
# take the client's query of the server away), and the kernel's modules that the SMB client,
# ext4 and the loop device need.
guest_root smb samba,cifs-utils,python3-samba,kmod,e2fsprogs,attr,util-linux,mount,iproute2,tzdata,procps,strace \
  "crypto lib net/dns_resolver drivers/block/loop.ko fs/smb fs/ext4 fs/jbd2 fs/mbcache.ko fs/netfs fs/fscache fs/nls"

# A status without the last access, as some kernels' SMB clients give, preloaded into rewhen.
cc -shared -fPIC -O2 -o "$extra/hide_access.so" "$here/../hide_access.c" ||
  skip "no C compiler for the library that hides the last access"

boot_debian_guest "$rewhen" "$here/smb_guest_checks.sh" 2048 900 "SMB shares served by Samba"

#!/usr/bin/env bash
# The built rewhen on NFS shares, against a real server: Debian's own kernel is booted under
# qemu with a Debian root, made with mmdebstrap, that holds the kernel's NFS server and client.
# Server and client run in the guest and meet on its own loopback; the guest has no network.
# The checks themselves are in nfs_guest_checks.sh.
#
#   nfs_test.sh REWHEN [KERNEL_DEB]
#
# Without KERNEL_DEB the current linux-image package of this system's Debian release is
# downloaded with apt-get. The guest's root is kept in ${XDG_CACHE_HOME:-~/.cache}/rewhen-tests
# for later runs. Exits 77 (skipped) with the reason when a piece cannot be had.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rewhen=$(realpath "$1")
kernel_deb=${2:-}

# shellcheck source=tests/vm/host.sh
. "$here/host.sh"
prepare_debian_guest "$kernel_deb"

nfs_guest_root
cp "$here/nfs_server.sh" "$extra/"
boot_debian_guest "$rewhen" "$here/nfs_guest_checks.sh" 2048 900 "NFS shares served by the kernel"

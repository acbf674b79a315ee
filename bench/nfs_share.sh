#!/usr/bin/env bash
# For bench/run's rows on an NFS share: boots Debian's own kernel under qemu with the root of
# the NFS tests (tests/vm), whose kernel exports a directory on the guest's own loopback, which
# a delaying queue (netem, which that kernel has) slows by 1 ms each way; bench/run then times
# its share rows there, and they are printed as "row JSON" lines. Needs what
# tests/vm/nfs_test.sh needs; exits 77 with the reason where it cannot be had.
#   nfs_share.sh REWHEN FLOOR FILES ROUNDS
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
here=$bench/../tests/vm
# shellcheck source=tests/vm/host.sh
. "$here/host.sh"
prepare_debian_guest ""
nfs_guest_root
mkdir -p "$extra/bench"
cp "$bench/run" "$extra/bench/run"
cp "$2" "$extra/bench/floor"
echo "$3 $4" >"$extra/bench/arguments"
cp "$here/nfs_server.sh" "$extra/"
boot_debian_guest "$1" "$bench/nfs_guest.sh" 2048 3600 "the rows on an NFS share" >&2
tr -d '\r' <"$work/console" | grep '^row '

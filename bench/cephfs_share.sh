#!/usr/bin/env bash
# For bench/run's rows on CephFS: a cluster's file system, whose names and dates a metadata
# server keeps and the client holds under the capabilities it is granted, mounted through
# ceph-fuse. A cluster of one node runs here on loopback alone (127.0.0.1): one monitor, one
# manager (without which the cluster has no statistics, so no size for df), one OSD (bluestore
# on a sparse file of 4 GiB) and one metadata server; each pool keeps one copy, so one OSD is
# enough for a healthy cluster. Its configuration, keys, data, logs, pid files and sockets are
# all under WORK/ceph; it needs neither systemd nor anything in /etc/ceph, /var/lib/ceph or
# /var/log/ceph. Needs root and Debian's ceph-mon, ceph-mgr, ceph-osd, ceph-mds and ceph-fuse
# (16.2). Up takes some 15 s, down some 5 s.
#   cephfs_share.sh up WORK     starts the cluster, mounts its file system at WORK/mnt; on a
#                               failure, one line on stderr says why, and what it started is
#                               stopped
#   cephfs_share.sh down WORK   unmounts, stops the daemons by the pids that up recorded (safe
#                               after a failed up); the files under WORK/ceph are left as they
#                               are, for their logs, and the next up starts afresh
set -euo pipefail
me=$(basename "$0")
if [ $# != 2 ] || { [ "$1" != up ] && [ "$1" != down ]; }; then
  echo "usage: $me up|down WORK" >&2
  exit 2
fi
what=$1 work=$(realpath -m "$2")
s=$work/ceph
conf=$s/ceph.conf
log=$s/log/ceph.log

# The pid recorded for $1 if it is still that daemon of this cluster: its command line names
# this cluster's configuration, so a pid that was reused since is never signalled.
live_pid() {
  local pid cmdline
  pid=$(cat "$s/pid/$1" 2>/dev/null) || return 1
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  cmdline=$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline") || return 1
  [[ $cmdline == *" -c $conf "* ]] || return 1
  echo "$pid"
}

# Whether WORK/mnt is a mount point, read off the kernel's table: a stat of a mount whose
# server is gone could wait for ever.
mounted() { awk -v m="$work/mnt" '$2 == m { found = 1 } END { exit !found }' /proc/mounts; }

# Stops daemon $1 by its recorded pid: it is given $2 seconds (none by default) to end by
# itself, then 20 s after a SIGTERM, then a SIGKILL.
halt() {
  local name=$1 grace=${2:-0} pid deadline
  pid=$(live_pid "$name") || return 0
  deadline=$((SECONDS + grace))
  while [ $SECONDS -lt $deadline ] && live_pid "$name" >/dev/null; do sleep 0.1; done
  pid=$(live_pid "$name") || return 0
  kill -TERM "$pid" 2>/dev/null || true
  deadline=$((SECONDS + 20))
  while [ $SECONDS -lt $deadline ] && live_pid "$name" >/dev/null; do sleep 0.1; done
  pid=$(live_pid "$name") || return 0
  kill -KILL "$pid" 2>/dev/null || true
  deadline=$((SECONDS + 5))
  while [ $SECONDS -lt $deadline ] && live_pid "$name" >/dev/null; do sleep 0.1; done
}

# A command to this cluster, its errors in the log.
c() { timeout 15 ceph -c "$conf" --connect-timeout 5 "$@" 2>>"$log"; }

# One after the other, each waited for: ceph-fuse writes back the dates it holds as it is
# unmounted, which needs the metadata server, which needs the OSD and the monitor.
stop() {
  local name deadline
  if mounted; then
    fusermount3 -u "$work/mnt" 2>/dev/null || fusermount -u "$work/mnt" 2>/dev/null ||
      umount "$work/mnt" 2>/dev/null || umount -l "$work/mnt" 2>/dev/null || true
    halt client.fuse 20
  else
    halt client.fuse
  fi
  # An active metadata server of 16.2.15 most often hangs on a SIGTERM (its purge queue's
  # shutdown waits for a thread that waits for it), a standby one does not: the file system is
  # failed first, and the daemon starts again (the same pid) as a standby.
  if live_pid mds.a >/dev/null && live_pid mon.a >/dev/null && c fs fail cephfs >/dev/null; then
    deadline=$((SECONDS + 10))
    until [[ $(c mds stat) == *up:standby* ]] || [ $SECONDS -ge $deadline ]; do sleep 0.2; done
  fi
  for name in mds.a osd.0 mgr.x mon.a; do halt "$name"; done
}

if [ "$what" = down ]; then
  stop
  exit 0
fi

# Before anything is started, a refusal stops nothing (another up's cluster least of all).
refuse() {
  echo "$me: $*" >&2
  exit 1
}
for tool in ceph ceph-authtool monmaptool ceph-mon ceph-mgr ceph-osd ceph-mds ceph-fuse; do
  command -v "$tool" >/dev/null ||
    refuse "$tool is missing (Debian's ceph-mon ceph-mgr ceph-osd ceph-mds ceph-fuse)"
done
[ "$(id -u)" = 0 ] || refuse "needs root (for the FUSE mount)"
for name in mon.a mgr.x osd.0 mds.a client.fuse; do
  ! live_pid "$name" >/dev/null || refuse "$name of $s still runs: run down first"
done
! mounted || refuse "$work/mnt is mounted: run down first"

fail() {
  trap - ERR
  echo "$me: $*" >&2
  stop
  exit 1
}
# Set -E: a step that fails inside a function stops the cluster too; in a subshell it only
# ends the subshell, and the step around it fails in turn.
set -E
trap '[ "$BASH_SUBSHELL" = 0 ] || exit 1
  fail "failed at line $LINENO: $BASH_COMMAND (logs in $s/log)"' ERR
trap 'fail "interrupted"' INT TERM

rm -rf "$s"
mkdir -p "$s"/{run,log,pid,keys,crash,data/mon.a,data/mgr.x,data/osd.0,data/mds.a} "$work/mnt"

# The monitor's port: msgr2's own, where it is free, else the first free one above it. The
# other daemons take the first free ports of 6800-7300 themselves.
port=3300
while ss -Hltn "sport = :$port" | grep -q .; do
  port=$((port + 1))
  [ $port -lt 3400 ] || fail "no free port in 3300-3399 for the monitor"
done

fsid=$(uuidgen)
cat >"$conf" <<CONF
[global]
fsid = $fsid
mon_host = [v2:127.0.0.1:$port]
mon_initial_members = a
public_addr = 127.0.0.1
cluster_addr = 127.0.0.1
ms_bind_msgr1 = false
ms_bind_ipv6 = false
run_dir = $s/run
log_file = $s/log/\$name.log
mon_cluster_log_file = $s/log/\$channel.log
crash_dir = $s/crash
keyring = $s/keys/\$name.keyring
mon_data = $s/data/\$name
mgr_data = $s/data/\$name
osd_data = $s/data/\$name
mds_data = $s/data/\$name
auth_allow_insecure_global_id_reclaim = false
# One OSD: one copy of everything, which the monitor would otherwise refuse and warn of.
osd_pool_default_size = 1
osd_pool_default_min_size = 1
mon_allow_pool_size_one = true
mon_warn_on_pool_no_redundancy = false
# No placement groups split or merged behind the timings.
osd_pool_default_pg_autoscale_mode = off
osd_pool_default_pg_num = 16
osd_pool_default_pgp_num = 16
# Without the restful module, which would listen on every address once given a certificate.
mgr_initial_modules = iostat
# The OSD's block device, a file that it makes sparse: what is written takes room, no more.
bluestore_block_size = 4294967296
CONF

# A daemon of this cluster in the foreground of a session of its own, its pid recorded.
start() {
  local name=$1
  shift
  setsid "$@" -f -c "$conf" </dev/null >>"$s/log/$name.out" 2>&1 &
  echo $! >"$s/pid/$name"
}

# Runs "$@" until it succeeds, for at most $2 seconds, while $1 runs; fails with $3.
await() {
  local name=$1 seconds=$2 why=$3
  local deadline=$((SECONDS + seconds))
  shift 3
  until "$@" >>"$log" 2>&1; do
    live_pid "$name" >/dev/null || fail "$name exited: $why (see $s/log/$name.*)"
    [ $SECONDS -lt $deadline ] || fail "$why within $seconds s (see $s/log/$name.*)"
    sleep 0.2
  done
}

k=$s/keys
{
  ceph-authtool --create-keyring "$k/mon.a.keyring" --gen-key -n mon. --cap mon 'allow *'
  ceph-authtool --create-keyring "$k/client.admin.keyring" --gen-key -n client.admin \
    --cap mon 'allow *' --cap osd 'allow *' --cap mds 'allow *' --cap mgr 'allow *'
  ceph-authtool "$k/mon.a.keyring" --import-keyring "$k/client.admin.keyring"
  monmaptool --create --fsid "$fsid" --addv a "[v2:127.0.0.1:$port]" "$s/monmap"
  ceph-mon -c "$conf" -i a --mkfs --monmap "$s/monmap"
} >>"$log" 2>&1 || fail "the monitor's store could not be made (see $log)"
start mon.a ceph-mon -i a
await mon.a 20 "the monitor did not answer" c mon stat

c auth get-or-create mgr.x mon 'allow profile mgr' osd 'allow *' mds 'allow *' \
  -o "$k/mgr.x.keyring" >>"$log"
start mgr.x ceph-mgr -i x

uuid=$(uuidgen)
key=$(ceph-authtool --gen-print-key)
echo "{\"cephx_secret\": \"$key\"}" >"$s/osd.json"
osd=$(c osd new "$uuid" -i "$s/osd.json")
[ "$osd" = 0 ] || fail "the OSD was given id $osd, not 0"
ceph-authtool --create-keyring "$k/osd.0.keyring" -n osd.0 --add-key "$key" >>"$log"
timeout 30 ceph-osd -c "$conf" -i 0 --mkfs --osd-uuid "$uuid" >>"$log" 2>&1 ||
  fail "the OSD's store could not be made (see $s/log/osd.0.log)"
start osd.0 ceph-osd -i 0
osd_up() { [[ $(c osd dump) == *$'\nosd.0 up '* ]]; }
await osd.0 40 "the OSD did not come up" osd_up

{
  c osd pool create cephfs.meta
  c osd pool create cephfs.data
  c fs new cephfs cephfs.meta cephfs.data
  # One metadata server, and none waiting: that is no fault here.
  c fs set cephfs standby_count_wanted 0
  c auth get-or-create mds.a mon 'allow profile mds' osd 'allow rwx' mds 'allow' \
    mgr 'allow profile mds' -o "$k/mds.a.keyring"
} >>"$log"
start mds.a ceph-mds -i a
mds_active() { [[ $(c mds stat) == *up:active* ]]; }
await mds.a 30 "the metadata server did not become active" mds_active

c fs authorize cephfs client.fuse / rw -o "$k/client.fuse.keyring" >>"$log"
start client.fuse ceph-fuse -n client.fuse "$work/mnt"
# The probe is written and read in a child, so that a mount that hangs is given up on.
works() {
  # shellcheck disable=SC2016 # the child's own $1
  mounted && timeout 10 sh -c 'echo probe >"$1" && stat "$1" && rm "$1"' sh "$work/mnt/.probe"
}
await client.fuse 20 "ceph-fuse did not mount $work/mnt" works
live_pid mgr.x >/dev/null || fail "the manager exited (see $s/log/mgr.x.*)"

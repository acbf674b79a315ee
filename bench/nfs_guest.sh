#!/bin/bash
# bench/run's rows on an NFS share, as the first process of the virtual machine that
# bench/nfs_share.sh boots: FILES files made on the server's disk, the share mounted over the
# loopback, every packet on it then delayed by 1 ms, and bench/run's share rows timed there.
. /guest.sh
. /nfs_server.sh
read -r files rounds </bench/arguments
modprobe sch_netem || echo "could not load sch_netem"
mkdir -p /srv/data/share/files
for i in $(seq -f %06g 0 $((files - 1))); do printf x >"/srv/data/share/files/f$i.txt"; done
mount -t nfs4 -o vers=4.2 127.0.0.1:/srv/data/share /mnt
tc qdisc add dev lo root netem delay 1ms
check "the loopback is delayed" yes "$(tc qdisc show dev lo | grep -q 'delay 1ms' && echo yes)"
python3 /bench/run --share-rows-child /mnt/files "typed date, $files files on NFS 4.2 across a 1 ms link" \
  "$rounds" /rewhen /bench/floor || check "the rows were timed" 0 $?
finish

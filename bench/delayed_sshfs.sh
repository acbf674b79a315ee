#!/usr/bin/env bash
# For bench/run's network rows: a directory served over SFTP across a link that delays every
# packet by 1 ms each way, as a share on a nearby server would be. An sshd of its own runs in a
# network namespace of its own, joined to this one by two tap devices, a VDE hub and
# wirefilter between them (the kernel here has no netem); the addresses are the namespaces'
# own (10.250.0.1 and 10.250.0.2) and reach nothing else. Needs root, iproute2, vde2,
# openssh-server and sshfs.
#   delayed_sshfs.sh up WORK     serves WORK/served, mounts it at WORK/mnt
#   delayed_sshfs.sh down WORK   unmounts, stops the servers, removes the link
set -euo pipefail
what=$1 work=$2
s=$work/net
ns=rewhen-bench-$(basename "$work" | tr -cd 'A-Za-z0-9' | tail -c 8)
if [ "$what" = down ]; then
  fusermount -u "$work/mnt" 2>/dev/null || umount -l "$work/mnt" 2>/dev/null || true
  # The filter runs in a session of its own (its shell, its sleep, wirefilter): all of it.
  [ -f "$s/filter.pid" ] && pkill -s "$(cat "$s/filter.pid")" 2>/dev/null || true
  for pidfile in "$s"/switch.pid "$s"/sshd.pid; do
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
  done
  ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  ip link del "$(cat "$s/tap" 2>/dev/null || echo none)" 2>/dev/null || true
  exit 0
fi
mkdir -p "$s" "$work/served" "$work/mnt"
tap=rwb$(printf '%05d' $$ | tail -c 5)
echo "${tap}a" >"$s/tap"
ip netns add "$ns"
ip tuntap add dev "${tap}a" mode tap
ip tuntap add dev "${tap}b" mode tap
vde_switch --daemon --hub --tap "${tap}a" --sock "$s/switch" --pidfile "$s/switch.pid" \
  </dev/null >"$s/switch.log" 2>&1
for _ in $(seq 50); do [ -e "$s/switch" ] && break; sleep 0.1; done
setsid -f sh -c "echo \$\$ >'$s/filter.pid'; sleep infinity | exec wirefilter -v '$s/switch:tap://${tap}b' -d 1" \
  </dev/null >"$s/filter.log" 2>&1
sleep 0.5
ip link set "${tap}b" netns "$ns"
ip addr add 10.250.0.1/30 dev "${tap}a"
ip link set "${tap}a" up
ip netns exec "$ns" ip addr add 10.250.0.2/30 dev "${tap}b"
ip netns exec "$ns" ip link set "${tap}b" up
ip netns exec "$ns" ip link set lo up
mkdir -p /run/sshd
ssh-keygen -q -t ed25519 -N '' -f "$s/host"
ssh-keygen -q -t ed25519 -N '' -f "$s/user"
cp "$s/user.pub" "$s/authorized_keys"
chmod 600 "$s/authorized_keys"
cat >"$s/sshd_config" <<CONFIG
ListenAddress 10.250.0.2
Port 2222
HostKey $s/host
AuthorizedKeysFile $s/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PermitRootLogin prohibit-password
PidFile $s/sshd.pid
Subsystem sftp internal-sftp
CONFIG
ip netns exec "$ns" "$(command -v sshd)" -f "$s/sshd_config" -E "$s/sshd.log"
for _ in $(seq 50); do
  ssh-keyscan -T 1 -p 2222 10.250.0.2 >/dev/null 2>&1 && break
  sleep 0.2
done
timeout 30 sshfs -p 2222 -o IdentityFile="$s/user" -o BatchMode=yes \
  -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o ConnectTimeout=10 \
  "root@10.250.0.2:$work/served" "$work/mnt"

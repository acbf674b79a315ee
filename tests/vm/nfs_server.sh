# What the NFS guests share, sourced by each after guest.sh: the guest's own mounts, and the
# kernel's NFS server on its loopback, exporting /srv/data/share (ext4 on a loop device) to
# 127.0.0.1 alone; start_server and stop_server start and stop its threads.
start_guest
mkdir -p /images /srv/data /mnt /var/lib/nfs/v4recovery /run/rpc_pipefs
for module in loop ext4 nfsd nfsv4; do
  modprobe "$module" || echo "could not load $module"
done

truncate -s 64M /images/data.img
mkfs.ext4 -q -F /images/data.img
mount -o loop /images/data.img /srv/data
mkdir -p /srv/data/share
echo '/srv/data/share 127.0.0.1(rw,sync,no_root_squash,no_subtree_check,insecure,fsid=1)' \
  >/etc/exports
mount -t nfsd nfsd /proc/fs/nfsd
# Short leases and grace, so that a server started again soon serves again.
echo 10 >/proc/fs/nfsd/nfsv4leasetime
echo 10 >/proc/fs/nfsd/nfsv4gracetime
rpcbind -w
exportfs -ra
rpc.mountd --no-nfs-version 3
start_server() { rpc.nfsd --no-nfs-version 3 4; }
stop_server() { rpc.nfsd 0; }
start_server
for _ in $(seq 120); do
  (exec 3<>/dev/tcp/127.0.0.1/2049) 2>/dev/null && break
  sleep 0.5
done

# What the scripts that boot Debian's kernel under qemu share, sourced by each. They set `work`
# (a scratch directory) before calling these.

skip() { echo "skipped: $*"; exit 77; }

vm_qemu=()
vm_devices=()

# Unpacks the kernel package $1 into $work/kernel: a package file, or the name of a package
# that depends on the current kernel of a series (linux-image-6.12-amd64), or, when $1 is
# empty, the current linux-image package of this system's Debian release; a named one is
# downloaded with apt-get into the directory $2 (kept there for later runs) or, without $2,
# into $work. Sets `vmlinuz` and `modules`.
unpack_kernel() {
  local deb=$1 keep=${2:-$work} package meta=linux-image-amd64
  if [ -n "$deb" ] && [ ! -f "$deb" ]; then
    meta=$deb
    deb=
  fi
  if [ -z "$deb" ]; then
    package=$(apt-cache depends "$meta" 2>/dev/null |
              sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n 1)
    [ -n "$package" ] || skip "apt-cache names no kernel package that $meta depends on"
    deb=$(ls "$keep/${package}_"*.deb 2>/dev/null | head -n 1 || true)
    if [ -z "$deb" ]; then
      (cd "$keep" && apt-get download "$package" >/dev/null 2>&1) ||
        skip "could not download $package"
      deb=$(ls "$keep/${package}_"*.deb | head -n 1)
    fi
  fi
  dpkg-deb -x "$deb" "$work/kernel"
  vmlinuz=$(ls "$work"/kernel/boot/vmlinuz-*)
  modules=$(ls -d "$work"/kernel/lib/modules/*)
}

# Copies the kernel module $2 (its path below kernel/, without .ko) of the modules directory
# $1 to the file $3, unpacked; copies nothing where the kernel has it built in.
copy_module() {
  if [ -f "$1/kernel/$2.ko" ]; then
    cp "$1/kernel/$2.ko" "$3"
  elif [ -f "$1/kernel/$2.ko.xz" ]; then
    xz -dc "$1/kernel/$2.ko.xz" >"$3"
  elif [ -f "$1/kernel/$2.ko.zst" ]; then
    zstd -qdc "$1/kernel/$2.ko.zst" >"$3"
  fi
}

# Boots the kernel with the initramfs $1, memory $2 (MiB) and the deadline $3 (seconds), under
# software emulation, and judges the checks it printed on its console: exits 1 unless they
# finished with none failed. $4 names what passed. The machine is an amd64 one with its console
# on ttyS0 unless the stage sets `vm_qemu` (the emulator and its options, an array) and
# `vm_console`; `vm_devices` (an array), where set, holds the devices handed to the guest.
boot_and_judge() {
  local status=0 result
  [ "${#vm_qemu[@]}" -gt 0 ] || vm_qemu=(qemu-system-x86_64 -accel "tcg,thread=multi" -smp 2)
  timeout "$3" "${vm_qemu[@]}" -m "$2" -nographic \
    -no-reboot -nic none -kernel "$vmlinuz" -initrd "$1" "${vm_devices[@]}" \
    -append "console=${vm_console:-ttyS0} quiet panic=-1 rdinit=/init" </dev/null \
    >"$work/console" 2>&1 || status=$?
  tr -d '\r' <"$work/console" | grep -E '^(ok|not ok|checks done|could not|  )' || true
  if [ "$status" -eq 124 ]; then
    echo "the virtual machine did not finish within $3 s"; tail -n 40 "$work/console"; exit 1
  fi
  result=$(tr -d '\r' <"$work/console" | sed -n 's/^checks done, \([0-9]*\) failed$/\1/p')
  [ -n "$result" ] || { echo "the checks did not finish"; tail -n 40 "$work/console"; exit 1; }
  [ "$result" -eq 0 ] || exit 1
  echo "$4: every check passed"
}

# Sets `root_archive` to a cpio archive of a guest's root named $1 (in $cache, made there
# with mmdebstrap when missing): a minimal $codename with the packages $2 (comma-separated)
# and the modules of $modules under the parts $3 (space-separated paths below kernel/, each
# taken with what its name begins). Its name holds what it is made of, so that a later run
# reuses it and a change (of them or of this function) makes it anew.
guest_root() {
  local name=$1 packages=$2 parts=$3 key root target part
  key=$(printf '%s\n' "$codename" "$version" "$packages" "$parts" \
          "$(declare -f guest_root | sha256sum | cut -c 1-16)" | sha256sum | cut -c 1-16)
  root_archive=$cache/$name-root-$key.cpio
  [ -f "$root_archive" ] && return 0
  echo "making the guest's root ($name, $codename, kernel $version); it is kept in $cache"
  rm -f "$cache/$name"-root-*.cpio
  root=$work/root
  mmdebstrap --quiet --variant=minbase --include="$packages" \
    --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
    --dpkgopt='path-exclude=/usr/share/locale/*' --dpkgopt='path-exclude=/usr/share/info/*' \
    "$codename" "$root" >"$work/mmdebstrap.log" 2>&1 ||
    { tail -n 20 "$work/mmdebstrap.log"; skip "mmdebstrap could not make a $codename root"; }
  target=$root/lib/modules/$version
  mkdir -p "$target"
  cp "$modules"/modules.builtin "$modules"/modules.builtin.modinfo "$modules"/modules.order \
    "$target/"
  for part in $parts; do
    mkdir -p "$target/kernel/$(dirname "$part")"
    cp -r "$modules/kernel/$part"* "$target/kernel/$(dirname "$part")/"
  done
  chroot "$root" depmod "$version"
  (cd "$root" && find . | busybox cpio -o -H newc 2>/dev/null) >"$work/root.cpio"
  mv "$work/root.cpio" "$root_archive"
  rm -rf "$root"
}

# For a stage whose guest boots a Debian root (guest_root): checks the tools it needs, makes
# `work` (removed on exit), `cache` and `extra` (files laid over the root), and unpacks the
# kernel package $1 (or the release's current one) into `vmlinuz`, `modules` and `version`.
prepare_debian_guest() {
  local tool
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
  extra=$work/extra
  mkdir -p "$cache" "$extra"
  unpack_kernel "$1" "$cache"
  version=$(basename "$modules")
}

# Boots `root_archive` with what changes from run to run laid over it: $extra, the command
# under test $1 as /rewhen and the checks $2 as /init (with guest.sh beside them); memory $3
# (MiB), the deadline $4 (seconds), $5 naming what passed, as boot_and_judge takes them.
boot_debian_guest() {
  cp "$1" "$extra/rewhen"
  cp "$2" "$extra/init"
  cp "$here/guest.sh" "$extra/guest.sh"
  chmod 755 "$extra/init"
  (cd "$extra" && find . | busybox cpio -o -H newc 2>/dev/null) >"$work/extra.cpio"
  cat "$root_archive" "$work/extra.cpio" >"$work/initrd"
  boot_and_judge "$work/initrd" "$3" "$4" "$5"
}

# The root of the NFS guests (nfs_test.sh, and bench/run's rows on an NFS share): the NFS
# server's tools, the tools the checks use (strace to hold a run, prlimit), python3 and tc for
# the benchmark (its timing, and a delay on the loopback), and the kernel's modules of the NFS
# server and client, ext4, the loop device and the delaying queue.
nfs_guest_root() {
  guest_root nfs nfs-kernel-server,kmod,e2fsprogs,util-linux,mount,iproute2,tzdata,procps,strace,python3 \
    "crypto lib net/dns_resolver net/sunrpc net/sched/sch_netem.ko drivers/block/loop.ko fs/ext4 fs/jbd2 fs/mbcache.ko fs/netfs fs/fscache fs/nfs fs/lockd"
}

# What the scripts that boot Debian's kernel under qemu share, sourced by each. They set `work`
# (a scratch directory) before calling these.

skip() { echo "skipped: $*"; exit 77; }

# Unpacks the kernel package $1 into $work/kernel, or, when $1 is empty, the current
# linux-image package of this system's Debian release, downloaded with apt-get into the
# directory $2 (kept there for later runs) or, without $2, into $work. Sets `vmlinuz` and
# `modules`.
unpack_kernel() {
  local deb=$1 keep=${2:-$work} package
  if [ -z "$deb" ]; then
    package=$(apt-cache depends linux-image-amd64 2>/dev/null |
              sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n 1)
    [ -n "$package" ] || skip "apt-cache names no linux-image package for amd64"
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

# Boots the kernel with the initramfs $1, memory $2 (MiB) and the deadline $3 (seconds), under
# software emulation, and judges the checks it printed on its console: exits 1 unless they
# finished with none failed. $4 names what passed.
boot_and_judge() {
  local status=0 result
  timeout "$3" qemu-system-x86_64 -accel tcg,thread=multi -smp 2 -m "$2" -nographic \
    -no-reboot -nic none -kernel "$vmlinuz" -initrd "$1" \
    -append "console=ttyS0 quiet panic=-1 rdinit=/init" </dev/null >"$work/console" 2>&1 ||
    status=$?
  tr -d '\r' <"$work/console" | grep -E '^(ok|not ok|checks done|could not|  )' || true
  if [ "$status" -eq 124 ]; then
    echo "the virtual machine did not finish within $3 s"; tail -n 40 "$work/console"; exit 1
  fi
  result=$(tr -d '\r' <"$work/console" | sed -n 's/^checks done, \([0-9]*\) failed$/\1/p')
  [ -n "$result" ] || { echo "the checks did not finish"; tail -n 40 "$work/console"; exit 1; }
  [ "$result" -eq 0 ] || exit 1
  echo "$4: every check passed"
}

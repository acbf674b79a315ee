#!/usr/bin/env bash
# Run after the suite: removes what tests stopped by their deadline left in the temporary
# directory (their own cleanup never ran). A test directory is named after its test process;
# only those whose process is gone are touched, so that a suite running beside this one keeps
# its own. Mounts inside one are unmounted first (the deepest first), and a server serving one
# (an sshd, a WebDAV server) is stopped by its pid. Prints what it removed.
set -u
base=${TMPDIR:-/tmp}
status=0
for dir in "$base"/rewhen-test-*-*; do
  if [ ! -d "$dir" ] || [ ! -O "$dir" ]; then continue; fi
  pid=${dir#"$base"/rewhen-test-}
  pid=${pid%%-*}
  case $pid in '' | *[!0-9]*) continue ;; esac
  # A process that ended but is not yet reaped (a zombie) is gone as well.
  if kill -0 "$pid" 2>/dev/null && [ "$(cut -d ' ' -f 3 "/proc/$pid/stat" 2>/dev/null)" != Z ]; then
    continue
  fi
  find "$dir" -name server.pid -exec sh -c 'kill "$(cat "$1")" 2>/dev/null' sh {} \; 2>/dev/null
  awk -v d="$dir/" 'index($5, d) == 1 { print $5 }' /proc/self/mountinfo | sort -r |
    while read -r point; do umount "$point" 2>/dev/null || umount -l "$point" 2>/dev/null; done
  if rm -rf "$dir" 2>/dev/null; then
    echo "removed the leftovers of test process $pid: $dir"
  else
    echo "could not remove $dir"
    status=1
  fi
done
exit "$status"

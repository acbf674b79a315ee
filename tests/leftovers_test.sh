#!/usr/bin/env bash
# leftovers.sh removes what a test stopped by its deadline left (its directory, a mount in it,
# the sshd serving it) and nothing of a test that still runs. Run in a temporary directory of
# its own; the mount is made only as root.
set -u
here=$(dirname "$0")
TMPDIR=$(mktemp -d)
export TMPDIR
failed=0
fail() { echo "FAIL: $1"; failed=1; }

# A process that is gone, and one that still runs (this shell).
sh -c 'exit 0' &
dead=$!
wait "$dead"
stopped="$TMPDIR/rewhen-test-$dead-AbCdEf"
running="$TMPDIR/rewhen-test-$$-GhIjKl"
mkdir -p "$stopped/scratch" "$stopped/mount" "$running"
echo keys >"$stopped/scratch/host"
echo mine >"$running/file"
# The server it left: a process whose pid is in its pid file.
sleep 60 &
server=$!
echo "$server" >"$stopped/scratch/server.pid"
mounted=false
if [ "$(id -u)" = 0 ] && mount -t tmpfs tmp "$stopped/mount" 2>/dev/null; then
  mounted=true
  echo x >"$stopped/mount/a.txt"
fi

out=$(bash "$here/leftovers.sh")
[ -e "$stopped" ] && fail "the stopped test's directory is still there"
[ -e "$running/file" ] || fail "the running test's directory was removed"
case $out in *"test process $dead"*) ;; *) fail "the removal was not reported: $out" ;; esac
for _ in $(seq 50); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
kill -0 "$server" 2>/dev/null && { fail "the server was not stopped"; kill "$server"; }
if $mounted && grep -q " $stopped/mount " /proc/self/mountinfo; then
  fail "the mount is still there"
  umount "$stopped/mount"
fi
$mounted || echo "note: not root, so no mount inside the leftovers was made"
[ -z "$(bash "$here/leftovers.sh")" ] || fail "a second pass found more to remove"
rm -rf "$TMPDIR"
exit "$failed"

# What the checks inside the virtual machines share, sourced by each from the initramfs.

failed=0

# The mounts and the loopback that the checks of a guest with a Debian root begin with.
start_guest() {
  export PATH=/usr/sbin:/usr/bin:/sbin:/bin
  mount -t proc proc /proc
  mount -t sysfs sys /sys
  mount -t devtmpfs dev /dev
  mount -t tmpfs tmp /tmp
  mount -t tmpfs run /run
  ln -s /proc/self/fd /dev/fd
  ip link set lo up
}
check() {  # check WHAT EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    echo "ok - $1"
  else
    echo "not ok - $1: expected [$2], got [$3]"
    failed=$((failed + 1))
  fi
}

# Runs rewhen with TZ=$1 and the further arguments; sets $status and $out.
run() {
  zone=$1
  shift
  out=$(TZ=$zone /rewhen "$@")
  status=$?
}

# Reports the count of failed checks and powers the machine off.
finish() {
  echo "checks done, $failed failed"
  echo o >/proc/sysrq-trigger
  sleep 60
}

# A share that fails in mid-run, over 160 files made in the server's directory $many, which
# the client sees as /mnt/many once `attach_many OPTIONS` (the script's own) has mounted it:
# `disrupted_run WHAT OPTIONS DISRUPTION [CALL [AFTER]]` holds the run for 10 s at its 45th
# CALL (a set, utimensat, unless named; the next files are opened ahead meanwhile) while
# DISRUPTION (a function) acts on the server; AFTER, where named, runs once the run ended.
# Whatever step the run stops at, it is told as such (never 0 with a file not reached), every
# file holds its old stamp or the new one, and a second run, on the share mounted again, changes
# them all. Needs $a0 and
# $m0, the files' first last access and last write; $held_through, where set, is the command
# (with its arguments) that the held run is started through.
count_many() {  # how many files hold the new last write, the old one, and another
  local new=0 old=0 other=0 f
  for f in "$many"/f*.dat; do
    case $(stat -c %Y "$f") in
      822148200) new=$((new + 1)) ;;
      "$m0") old=$((old + 1)) ;;
      *) other=$((other + 1)) ;;
    esac
  done
  echo "$new $old $other"
}
run_ended() {  # waits up to 120 s for the held run's status; fails if it has not come
  local _
  for _ in $(seq 240); do [ -f /tmp/status ] && return 0; sleep 0.5; done
  return 1
}
disrupted_run() {
  local what=$1 call=${4:-utimensat} new old other
  rm -rf "$many" /tmp/status /tmp/ended
  mkdir -p "$many"
  for i in $(seq -w 1 160); do
    file=$many/f$i.dat
    printf 'contents\n' >"$file"
    touch -a -d "@$a0" "$file"
    touch -m -d "@$m0" "$file"
  done
  attach_many "$2"
  local started took late=""
  started=$(date +%s)
  (TZ=UTC strace -f -qq -o /dev/null -e trace="$call" \
     -e inject="$call":delay_enter=10000000:when=45 \
     ${held_through:-} /rewhen '/mnt/many/f*.dat' wdate 01-20-96 14:30:00 >/tmp/out 2>&1
   echo $? >/tmp/status.new
   date +%s >/tmp/ended
   mv /tmp/status.new /tmp/status) &
  sleep 2
  "$3"
  run_ended || late=", past its first 120 s"
  [ -z "${5:-}" ] || "$5"
  # A run that is still waiting when AFTER runs (the kernel's client may wait for the server to
  # take its state back, which no timeout of a soft mount bounds) is judged once it has ended,
  # never while it still changes files.
  [ -z "$late" ] || run_ended
  read -r new old other < <(count_many)
  status=$(cat /tmp/status 2>/dev/null) out=$(cat /tmp/out)
  took="not ended"
  [ ! -f /tmp/ended ] || took="ended after $(($(cat /tmp/ended) - started)) s$late"
  echo "  note: $what: status $status ($out), $took, $new changed, $old not"
  check "$what: the run ended" yes "$([ -n "$status" ] && echo yes || echo no)"
  check "$what: status 0 only with every file changed" yes \
    "$([ "$status" != 0 ] || [ "$new" = 160 ] && echo yes || echo no)"
  check "$what: a failure is told as such" yes \
    "$(case "$status $out" in
         "0 " | "6 DosFindNext returned 64" | "8 DosOpen returned 64" | "11 DosOpen returned 64" | \
         "9 DosSetfileInfo returned 64" | "13 DosSetfileInfo returned 64" | \
         "9 DosSetfileInfo returned 29" | "13 DosSetfileInfo returned 29") echo yes ;;
         *) echo no ;;
       esac)"
  check "$what: every file holds its old or its new stamp" 0 "$other"
  # Mounted again before the second run: the client lets go of what it still held of the
  # disrupted connection (a handle closed then may still make the server store a last write
  # as that handle knew it). The second run's changes are then judged after a remount too.
  attach_many "$2"
  run UTC '/mnt/many/f*.dat' wdate 01-20-96 14:30:00
  check "$what: a second run answers 0" "0 " "$status $out"
  attach_many "$2"
  check "$what: and every file is changed, also after a remount" "160 0 0" "$(count_many)"
  for f in "$many"/f*.dat; do
    [ "$(stat -c %Y "$f")" = 822148200 ] || echo "  note: $what: $(stat -c '%n %X %Y %Z' "$f")"
  done
  umount /mnt
}


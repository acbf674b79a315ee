# What the checks inside the virtual machines share, sourced by each from the initramfs.

failed=0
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

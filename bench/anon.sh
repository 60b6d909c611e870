#!/bin/bash
# peak_anon CMD...: runs the command (output discarded, no standard input) and prints the
# peak of its private memory in MiB: RssAnon from /proc/PID/status of the command and its
# children, sampled every 10 ms. Sourced by bench/run.sh and bench/buffer.sh.
peak_anon() {
  "$@" >/dev/null 2>&1 </dev/null &
  local pid=$! peak=0 v p
  while kill -0 "$pid" 2>/dev/null; do
    for p in $pid $(pgrep -P "$pid"); do
      v=$(awk '/^RssAnon/ { print $2 }' "/proc/$p/status" 2>/dev/null)
      [[ -n $v ]] && ((v > peak)) && peak=$v
    done
    sleep 0.01
  done
  wait "$pid" || true
  awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }'
}

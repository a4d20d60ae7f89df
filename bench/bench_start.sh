#!/usr/bin/env bash
# Start-up of the one-file program against the plain build: the time from starting the program
# until its main window is on an Xvfb display, for the plain build, the one-file program's first
# start (it unpacks into an empty cache) and its later starts. Prints medians beside the goal.
# usage: bench_start.sh [BUILD_DIR] [RUNS]
set -uo pipefail
BUILD=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
RUNS=${2:-7}
PLAIN=$BUILD/zindra-installer ONEFILE=$BUILD/dist/zindra-installer DEMO=$BUILD/demo-package
WORK=$(mktemp -d /tmp/zindra-bench-start-XXXXXX)
XVFB_PID=""
trap '[ -n "$XVFB_PID" ] && kill $XVFB_PID 2>/dev/null; rm -rf "$WORK"' EXIT
exec 5<> <(:)
Xvfb -displayfd 5 -noreset -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
read -r -t 10 n <&5 || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$n" QT_QPA_PLATFORM=xcb

# Milliseconds from the start of PROGRAM (copied into a package folder) until a 400x320 window
# shows; the program is ended afterwards.
start_ms() {
  local pkg=$WORK/pkg t0 t1 pid id
  rm -rf "$pkg" && mkdir -p "$pkg" && cp "$DEMO"/* "$pkg/" && cp "$1" "$pkg/zindra-installer"
  sync
  t0=$(date +%s%N)
  "$pkg/zindra-installer" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 2000); do
    for id in $(xdotool search --onlyvisible --name 'Zindra Installer' 2>/dev/null); do
      if xdotool getwindowgeometry "$id" 2>/dev/null | grep -q 'Geometry: 400x320'; then
        t1=$(date +%s%N)
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        echo $(((t1 - t0) / 1000000))
        return 0
      fi
    done
  done
  kill "$pid" 2>/dev/null
  echo 999999
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

export XDG_CACHE_HOME=$WORK/cache
start_ms "$PLAIN" >/dev/null  # warms the page cache
plain=$(for _ in $(seq "$RUNS"); do start_ms "$PLAIN"; done | median)
first=$(for _ in $(seq "$RUNS"); do rm -rf "$XDG_CACHE_HOME"; start_ms "$ONEFILE"; done | median)
later=$(for _ in $(seq "$RUNS"); do start_ms "$ONEFILE"; done | median)
size=$(stat -c %s "$ONEFILE")
echo "one-file program: $((size / 1024)) KiB ($size bytes)"
echo "plain build start:          ${plain} ms (median of $RUNS)"
echo "one-file first start:       ${first} ms (unpacks into the cache)"
echo "one-file later start:       ${later} ms = $(awk -v a="$later" -v b="$plain" 'BEGIN { printf "%.2f", a / b }')x the plain start (goal: at most 1.2x)"

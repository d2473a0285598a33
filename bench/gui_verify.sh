#!/usr/bin/env bash
# The folder verification of the window against the command-line tool on the same 100,000-file
# tree, and the longest time the window's user-interface thread was blocked meanwhile.
#
#   DISPLAY=:N bench/gui_verify.sh [equal|rows]     (both workloads when none is named)
#
# Two workloads, made under bench/work/gui_verify/ (git-ignored) and kept for the next run:
#   equal    100 folders of 1,000 files of 4 KiB per side, all equal (the summary, no row)
#   rows     the same source against an empty destination: 100,000 rows of missing files
# The window's time runs from the press of the verify button to the summary on screen; it
# includes the design's two pauses of one second (after the listing, after the last file), and
# is also given without them. The command-line time is that of the whole process.
#
# Environment: BUILD_DIR (default build/), RUNS (default 3). Needs an X server in DISPLAY.
# SMOKE=1: 100 folders of 3 files, one run, the tree under the build folder (the test suite uses
# it to keep this script working; its figures mean nothing).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
runs=${RUNS:-3}
work=$root/bench/work/gui_verify
cli=$build/bin/concordix-cli
probe=$build/bench/bench_gui_verify
per=1000
if [ "${SMOKE:-0}" = 1 ]; then
  work=$build/bench-smoke/gui_verify
  runs=1 per=3
fi

[ -n "${DISPLAY:-}" ] || { echo "gui_verify.sh: needs an X server in DISPLAY" >&2; exit 2; }
if [ "${SMOKE:-0}" != 1 ]; then
  "$root/scripts/setup"
  [ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target concordix-cli bench_gui_verify >/dev/null
fi
mkdir -p "$work"

tree=$work/tree
if [ ! -f "$tree/.done" ]; then
  rm -rf "$tree"
  mkdir -p "$tree/src" "$tree/empty"
  for i in $(seq -w 0 99); do
    mkdir -p "$tree/src/d$i"
    head -c $((per * 4096)) /dev/urandom | split -b 4096 -a 4 -d - "$tree/src/d$i/f"
  done
  cp -a "$tree/src" "$tree/dst"
  touch "$tree/.done"
fi

warm() { find "$@" -type f -print0 | xargs -0 cat >/dev/null; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

run_workload() {
  local label=$1 src=$2 dst=$3
  local cli_ms=() gui_ms=() block_ms=() busy_ms=() cli_cpu=() gui_cpu=() line=""
  warm "$src" "$dst"
  for ((r = 0; r < runs; r++)); do
    local t0 t1
    t0=$(now_ms)
    /usr/bin/time -f "%U %S" -o "$work/cli.time" "$cli" verify -r "$src" "$dst" >/dev/null 2>&1 || true
    t1=$(now_ms)
    cli_ms+=($((t1 - t0)))
    cli_cpu+=($(tail -1 "$work/cli.time" | awk '{ printf "%d", ($1 + $2) * 1000 }'))
    line=$(/usr/bin/time -f "%U %S" -o "$work/gui.time" "$probe" "$src" "$dst" 2>/dev/null)
    gui_cpu+=($(tail -1 "$work/gui.time" | awk '{ printf "%d", ($1 + $2) * 1000 }'))
    gui_ms+=($(sed -E 's/.*run_ms=([0-9]+).*/\1/' <<<"$line"))
    block_ms+=($(sed -E 's/.*worst_ui_block_ms=([0-9]+).*/\1/' <<<"$line"))
    busy_ms+=($(sed -E 's/.*worst_ui_busy_ms=([0-9]+).*/\1/' <<<"$line"))
    echo "  $label run $((r + 1)): cli ${cli_ms[-1]} ms (cpu ${cli_cpu[-1]} ms); window cpu ${gui_cpu[-1]} ms: $line" >&2
  done
  local c g b u cc gc
  c=$(printf '%s\n' "${cli_ms[@]}" | median)
  g=$(printf '%s\n' "${gui_ms[@]}" | median)
  cc=$(printf '%s\n' "${cli_cpu[@]}" | median)
  gc=$(printf '%s\n' "${gui_cpu[@]}" | median)
  b=$(printf '%s\n' "${block_ms[@]}" | sort -n | tail -1)
  u=$(printf '%s\n' "${busy_ms[@]}" | sort -n | tail -1)
  awk -v l="$label" -v c="$c" -v g="$g" -v b="$b" -v u="$u" -v cc="$cc" -v gc="$gc" 'BEGIN {
    printf "%-6s wall: cli %6d ms, window %6d ms (%.2fx), without the 2 s of pauses %6d ms (%.2fx)\n",
           l, c, g, g / c, g - 2000, (g - 2000) / c
    printf "%-6s processor time (user+sys, whole process): cli %d ms, window %d ms (%.2fx)\n",
           l, cc, gc, gc / cc
    printf "%-6s user-interface thread: longest gap between probe ticks %d ms, longest stretch of its own work %d ms\n",
           l, b, u }'
}

echo "median of $runs runs, warm page cache, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
case "${1:-both}" in
  equal) run_workload equal "$tree/src" "$tree/dst" ;;
  rows) run_workload rows "$tree/src" "$tree/empty" ;;
  *) run_workload equal "$tree/src" "$tree/dst"
     run_workload rows "$tree/src" "$tree/empty" ;;
esac

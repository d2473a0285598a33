#!/usr/bin/env bash
# Multi-buffer MD5 timings: kernel MB/s per core by stream size, the effect of the number of
# streams in flight (which sets where the scheduler hands the last streams to OpenSSL), lanes
# against read size, the cost of each system call of a small file and of the same calls batched
# through io_uring, and the file scheduler against digestFile on warm files.
#
#   bench/md5multi.sh [kernels|scaling|matrix|syscalls|uring|files|all]   (default: all)
#
# The program is the bench_md5multi target of the main build ($BUILD_DIR, default build/), with
# the main build's flags; files are made under bench/work/md5multi (git-ignored, about 2 GB, kept
# between runs). SMOKE=1 only shows that the measurements still run (a few seconds, no files).
# Times are CPU seconds of the measuring threads, so neighbours on a shared machine slow the
# figures less than they would wall time; BENCH_WALL=1 measures wall time instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
work=$root/bench/work/md5multi
what=${1:-all}
bin=$build/bench/bench_md5multi

if [ "${SMOKE:-0}" = 1 ]; then
  # Built with the tree by the test run; one short repetition of each in-memory measurement.
  export BENCH_SMOKE=1
  "$bin" clock && "$bin" kernels >/dev/null && "$bin" scaling >/dev/null
  echo "md5multi smoke: clock, kernels and scaling ran"
  exit 0
fi

[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_md5multi >/dev/null
mkdir -p "$work"

echo "# $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), family $(grep -m1 'cpu family' /proc/cpuinfo | cut -d: -f2 | xargs), $(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$bin" clock
run() { echo; "$bin" "$@"; }
case $what in
  kernels|scaling|clock) run "$what" ;;
  matrix|syscalls|uring|files) run "$what" "$work" ;;
  all)
    run kernels
    run scaling
    run matrix "$work"
    run syscalls "$work"
    run uring "$work"
    run files "$work"
    ;;
  *) echo "usage: $0 [kernels|scaling|matrix|syscalls|uring|files|all]" >&2; exit 2 ;;
esac

#!/usr/bin/env bash
# Where a pair compared by its bytes starts to cost less than its two digests: for each file size,
# 512 MiB per side of such files (at least two), verified warm by digests and by bytes; wall and
# processor times side by side (bench_pair_threshold). kPairCompareBytes (core/FolderVerifier.h)
# is set from this table. Trees are kept under bench/work/pair_threshold/ for the next run.
#
# Environment: BUILD_DIR (default build/), RUNS (default 3), COLD=1 (root: each run after
# drop_caches, the copy read from the device), SIZES (KiB, default
# "1024 4096 16384 65536 262144"). SMOKE=1: two small sizes, one run (figures mean nothing).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
work=$root/bench/work/pair_threshold
runs=${RUNS:-3} total_mib=512 sizes=${SIZES:-"1024 4096 16384 65536 262144"}
smoke=${SMOKE:-0}
if [ "$smoke" = 1 ]; then
  work=$build/bench-smoke/pair_threshold
  runs=1 total_mib=1 sizes="64 256"
fi
mkdir -p "$work"
if [ "$smoke" != 1 ]; then
  cmake --build "$build" --target bench_pair_threshold >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
fi
# shellcheck disable=SC2086
"$build/bench/bench_pair_threshold" "$work" "$total_mib" "$runs" $sizes | column -t
echo "cores: $(nproc); load average: $(cut -d' ' -f1-3 /proc/loadavg)"

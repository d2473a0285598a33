#!/usr/bin/env bash
# Checking a tree against its digest file: concordix-cli check against md5sum -c, side by side in
# one hyperfine run per workload, warm page cache. Both read the same manifest (written by
# md5sum, so neither reads its own output) in the tree's folder. Trees are made here under
# bench/work/ (git-ignored) and kept for the next run.
#
#   bench/check.sh     two workloads: (s) 20,000 files of 4 KiB in 100 folders,
#                      (b) 8 files of 128 MiB; a few minutes on 2 cores
#
# Environment: BUILD_DIR (absolute; default build/), RUNS (default 5), ONLY (workloads, default
# sb). SMOKE=1: a few dozen small files and two 1 MiB files, one run each, trees under the build
# folder (the test suite uses it to keep this script working; its figures mean nothing).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/bench/work/check
build=${BUILD_DIR:-$root/build}
results=$work/results-$(basename "$build")
runs=${RUNS:-5}
only=${ONLY:-sb}
cli=$build/bin/concordix-cli
smoke=${SMOKE:-0}
folders=100 per_s=200 size_s=4096 count_b=8 size_b=$((128 << 20)) warmup=1
if [ "$smoke" = 1 ]; then
  work=$build/bench-smoke/check
  results=$work/results
  folders=4 per_s=5 count_b=2 size_b=$((1 << 20)) runs=1 warmup=0
fi

mkdir -p "$work" "$results"
# shellcheck source=bench/common.sh
. "$root/bench/common.sh"
build_cli

# $folders folders of $2 files of $3 bytes, cut from one stream by split, and md5sum's manifest.
make_small() {
  local dir=$1 per=$2 size=$3
  [ -f "$dir/.done" ] && return
  rm -rf "$dir"
  mkdir -p "$dir/tree"
  for i in $(seq -w 0 $((folders - 1))); do
    mkdir -p "$dir/tree/d$i"
    head -c $((per * size)) /dev/urandom | split -b "$size" -a 5 -d - "$dir/tree/d$i/f"
  done
  (cd "$dir/tree" && find . -type f -print0 | sort -z | xargs -0 md5sum >../sums)
  touch "$dir/.done"
}

make_big() {
  local dir=$1 count=$2 size=$3
  [ -f "$dir/.done" ] && return
  rm -rf "$dir"
  mkdir -p "$dir/tree"
  for i in $(seq 1 "$count"); do
    head -c "$size" /dev/urandom >"$dir/tree/big$i"
  done
  (cd "$dir/tree" && md5sum big* >../sums)
  touch "$dir/.done"
}

# One line per command: median, min..max, spread, and the ratio of md5sum -c's median to this
# command's (above 1: faster than md5sum -c).
report() {
  local json=$1 label=$2
  jq -r --arg wl "$label" '
    def median: sort | if length % 2 == 1 then .[length/2|floor]
                       else (.[length/2 - 1] + .[length/2]) / 2 end;
    # hyperfine takes the shell'"'"'s start from each time: a tiny smoke run may show 0.
    def ratio(a; b): if b > 0 then (a / b * 100 | round / 100 | tostring) else "n/a" end;
    (.results | map({name: .command, med: (.times | median), min: .min, max: .max})) as $r
    | ($r[1].med) as $peer
    | $r[] | [$wl, .name, (.med * 1000 | round / 1000 | tostring),
              ((.min * 1000 | round / 1000 | tostring) + ".." + (.max * 1000 | round / 1000 | tostring)),
              (if .min > 0 then ((.max / .min - 1) * 100 | round | tostring) + "%" else "n/a" end),
              ratio($peer; .med)]
    | @tsv' "$json"
}

bench() {
  local label=$1 dir=$2
  find "$dir/tree" -type f -print0 | xargs -0 cat >/dev/null
  # Both must find every file intact before their times mean anything.
  (cd "$dir/tree" && "$cli" check ../sums 2>/dev/null && md5sum -c --quiet --strict ../sums) \
    || { echo "$label: the tree does not match its manifest" >&2; exit 1; }
  (cd "$dir/tree" && hyperfine --style basic --warmup "$warmup" --runs "$runs" \
      --export-json "$results/$label.json" \
      -n concordix-check "'$cli' check ../sums" \
      -n md5sum-c "md5sum -c --quiet ../sums" \
      -n concordix-check-j1 "'$cli' check -j 1 ../sums" >"$results/$label.log" 2>&1) \
    || { cat "$results/$label.log"; exit 1; }
  report "$results/$label.json" "$label" >>"$results/table.tsv"
}

want() { [[ $only == *$1* ]]; }
want s && make_small "$work/s" "$per_s" "$size_s"
want b && make_big "$work/b" "$count_b" "$size_b"

printf 'workload\tcommand\tmedian_s\tmin..max_s\tspread\tmd5sum-c/this\n' >"$results/table.tsv"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
want s && bench "s-$((folders * per_s))x$((size_s / 1024))KiB" "$work/s"
want b && bench "b-${count_b}x$((size_b >> 20))MiB" "$work/b"

align <"$results/table.tsv"
echo
echo "cores: $(nproc); runs per command: $runs; hyperfine logs and JSON in $results"
echo "load average before and after: $load_before / $(cut -d' ' -f1-3 /proc/loadavg)"

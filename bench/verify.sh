#!/usr/bin/env bash
# Folder verification against peer tools, side by side in one hyperfine run per workload, warm
# page cache. Trees are made here under bench/work/ (git-ignored) and kept for the next run.
#
#   bench/verify.sh            the four workloads, about 7 minutes on 2 cores
#   bench/verify.sh --million  only the peak resident memory for 1,000,000 empty files per side
#
# Environment: BUILD_DIR (default build/), RUNS (default 5; workload (c) uses 3), ONLY (the
# workloads to run, default abcd), BASELINE (another concordix-cli, say of an older build, timed
# in the same run as "concordix-base" right after ours), PEERS=0 (leave the peer tools out).
# SMOKE=1: the same four workloads cut to a few hundred small files and a 16 MiB pair, one run
# each, trees under the build folder (the test suite uses it to keep this script working; its
# figures mean nothing).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/bench/work/verify
build=${BUILD_DIR:-$root/build}
# Trees are shared (made once, only read); figures go to a folder of this build's own, so two
# builds benchmarked one after the other keep theirs.
results=$work/results-$(basename "$build")
runs=${RUNS:-5}
only=${ONLY:-abcd}
cli=$build/bin/concordix-cli
smoke=${SMOKE:-0}
# Files per folder (100 folders per tree) and the big pair's size, per workload.
folders=100 per_a=2 size_a=$((5 << 20)) per_b=1000 per_d=200 big=4G runs_c=3 warmup=1
if [ "$smoke" = 1 ]; then
  work=$build/bench-smoke/verify
  results=$work/results
  folders=4 runs=1 runs_c=1 per_a=1 size_a=65536 per_b=3 per_d=2 big=16M warmup=0
fi

mkdir -p "$work" "$results"
# shellcheck source=bench/common.sh
. "$root/bench/common.sh"
build_cli

# Reads every file once so the timed runs start from a warm page cache.
warm() { find "$@" -type f -print0 | xargs -0 cat >/dev/null; }

# $folders folders per side (100), each holding $2 files of $3 bytes cut from one stream by split.
make_tree() {
  local dir=$1 per=$2 size=$3
  [ -f "$dir/.done" ] && return
  rm -rf "$dir"
  mkdir -p "$dir/src"
  for i in $(seq -w 0 $((folders - 1))); do
    mkdir -p "$dir/src/d$i"
    head -c $((per * size)) /dev/urandom | split -b "$size" -a 5 -d - "$dir/src/d$i/f"
  done
  cp -a "$dir/src" "$dir/dst"
  touch "$dir/.done"
}

make_big() {
  local dir=$1
  [ -f "$dir/.done" ] && return
  rm -rf "$dir"
  mkdir -p "$dir/src" "$dir/dst"
  truncate -s "$big" "$dir/src/big" "$dir/dst/big"
  touch "$dir/.done"
}

# Prints one line per command: median wall time, spread (min..max, and max/min - 1), mean user
# and system CPU time, ratio of concordix's median to this command's median (below 1: concordix
# is faster).
report() {
  local json=$1 label=$2
  jq -r --arg wl "$label" '
    def median: sort | if length % 2 == 1 then .[length/2|floor]
                       else (.[length/2 - 1] + .[length/2]) / 2 end;
    def ms: . * 1000 | round / 1000 | tostring;
    (.results | map({name: .command, med: (.times | median), min: .min, max: .max,
                     user: .user, sys: .system})) as $r
    | ($r[0].med) as $ours
    | $r[] | [$wl, .name, (.med | ms), ((.min | ms) + ".." + (.max | ms)),
              (if .min > 0 then ((.max / .min - 1) * 100 | round | tostring) + "%" else "n/a" end), (.user | ms), (.sys | ms),
              (if .med > 0 then ($ours / .med) * 100 | round / 100 | tostring else "n/a" end)]
    | @tsv' "$json"
}

bench() {
  local label=$1 dir=$2 n=$3
  shift 3
  warm "$dir/src" "$dir/dst"
  # Every tool must agree that the trees are equal before its time means anything.
  "$cli" verify -r "$dir/src" "$dir/dst" 2>/dev/null
  local commands=(-n concordix "'$cli' verify -r src dst")
  [ -n "${BASELINE:-}" ] && commands+=(-n concordix-base "'$BASELINE' verify -r src dst")
  [ "${PEERS:-1}" = 0 ] || commands+=(
      -n md5sum-both "find src dst -type f -exec md5sum {} + >/dev/null"
      -n rsync-md5 "rsync -rcn --checksum-choice=md5 src/ dst/"
      -n rsync-xxh128 "rsync -rcn src/ dst/"
      -n hashdeep-j2 "hashdeep -r -c md5 -j 2 src dst >/dev/null")
  (cd "$dir" && hyperfine --style basic --warmup "$warmup" --runs "$n" --export-json "$results/$label.json" \
      "${commands[@]}" >"$results/$label.log" 2>&1) \
    || { cat "$results/$label.log"; exit 1; }
  report "$results/$label.json" "$label" >>"$results/table.tsv"
}

if [ "${1:-}" = "--million" ]; then
  dir=$work/million
  if [ ! -f "$dir/.done" ]; then
    rm -rf "$dir"
    mkdir -p "$dir/src"
    for i in $(seq -w 0 999); do
      mkdir "$dir/src/d$i"
      (cd "$dir/src/d$i" && seq -f "file-with-a-longish-name-%05g" 1 1000 | xargs touch)
    done
    cp -a "$dir/src" "$dir/dst"
    touch "$dir/.done"
  fi
  /usr/bin/time -v "$cli" verify -r "$dir/src" "$dir/dst" 2>"$results/million.time" >/dev/null
  grep -E "Elapsed|Maximum resident" "$results/million.time"
  exit 0
fi

make_tree "$work/a" "$per_a" "$size_a"      # 200 files of 5 MiB
make_tree "$work/b" "$per_b" 4096           # 100,000 files of 4 KiB
make_big "$work/c"                          # one 4 GiB pair (sparse)
make_tree "$work/d" "$per_d" 16384          # 20,000 files of 16 KiB

printf 'workload\tcommand\tmedian_s\tmin..max_s\tspread\tuser_s\tsys_s\tconcordix/this\n' >"$results/table.tsv"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
want() { [[ $only == *$1* ]]; }
want a && bench "a-200x5MiB" "$work/a" "$runs"
want b && bench "b-100000x4KiB" "$work/b" "$runs"
want c && bench "c-4GiB-pair" "$work/c" "$runs_c"
want d && bench "d-20000x16KiB" "$work/d" "$runs"

align <"$results/table.tsv"
echo
# Files digested per second (both trees) for the many-small-files workloads.
for wl in b-100000x4KiB:$((2 * folders * per_b)) d-20000x16KiB:$((2 * folders * per_d)); do
  want "${wl:0:1}" || continue
  jq -r --arg wl "${wl%%:*}" --argjson n "${wl##*:}" \
    '.results[0] | (.times | sort | .[length/2|floor]) as $m
     | "\($wl): concordix digests \($n / $m | floor) files per second (both trees, \($n) files)"' \
    "$results/${wl%%:*}.json"
done
if want b; then
  warm "$work/b/src" "$work/b/dst"
  /usr/bin/time -v "$cli" verify -r "$work/b/src" "$work/b/dst" 2>"$results/b-time.txt" >/dev/null
  rss_kb=$(awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}' "$results/b-time.txt")
  echo "peak resident memory, concordix-cli verify -r on (b): $((rss_kb / 1024)) MiB"
fi
echo "cores: $(nproc); runs per command: $runs ($runs_c for c); hyperfine logs and JSON in $results"
echo "load average before and after: $load_before / $(cut -d' ' -f1-3 /proc/loadavg)"

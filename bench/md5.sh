#!/usr/bin/env bash
# One file's digest: concordix-cli md5 against md5sum and openssl dgst -md5, side by side in one
# hyperfine run, on a 1 GiB file of random bytes held in the page cache. Goal: concordix at least
# 0.95 times as fast as the faster of the two.
#
# Environment: BUILD_DIR (default build/), RUNS (default 7). SMOKE=1: a 1 MiB file, one run, no
# goal judged (the test suite uses it to keep this script working).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/bench/work/md5
build=${BUILD_DIR:-$root/build}
results=$work/results-$(basename "$build")  # the file is shared, the figures are this build's
runs=${RUNS:-7}
cli=$build/bin/concordix-cli
size=$((1 << 30))
smoke=${SMOKE:-0}
if [ "$smoke" = 1 ]; then
  work=$build/bench-smoke/md5
  results=$work
  runs=1
  size=$((1 << 20))
fi

mkdir -p "$work" "$results"
# shellcheck source=bench/common.sh
. "$root/bench/common.sh"
build_cli

file=$work/random-$size
if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" != "$size" ]; then
  head -c "$size" /dev/urandom >"$file.tmp"
  mv "$file.tmp" "$file"
fi
cat "$file" >/dev/null
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# The three must print the same digest before their times mean anything.
ours=$("$cli" md5 "$file" | cut -c1-32)
[ "$ours" = "$(md5sum "$file" | cut -c1-32)" ] || { echo "md5sum disagrees" >&2; exit 1; }
[ "$ours" = "$(openssl dgst -md5 -r "$file" | cut -c1-32)" ] || { echo "openssl disagrees" >&2; exit 1; }

hyperfine --style basic --warmup "$((smoke == 1 ? 0 : 1))" --runs "$runs" --export-json "$results/md5.json" \
  -n concordix "'$cli' md5 '$file'" \
  -n md5sum "md5sum '$file'" \
  -n openssl "openssl dgst -md5 '$file'" >"$results/md5.log" 2>&1 || { cat "$results/md5.log"; exit 1; }

# Median of the run times, the fastest and slowest run, throughput from the median.
summary='
  def median: sort | if length % 2 == 1 then .[length/2|floor]
                     else (.[length/2 - 1] + .[length/2]) / 2 end;
  .results | map({name: .command, med: (.times | median), min: .min, max: .max})'
jq -r --argjson mb "$(awk -v s="$size" 'BEGIN { print s / 1e6 }')" "$summary"' | (["command", "median_s", "min..max_s", "spread", "MB/s"] | @tsv),
  (.[] | [.name, (.med * 1000 | round / 1000 | tostring),
          ((.min * 1000 | round / 1000 | tostring) + ".." + (.max * 1000 | round / 1000 | tostring)),
          (((.max / .min - 1) * 100 | round | tostring) + "%"),
          ($mb / .med | round | tostring)] | @tsv)' "$results/md5.json" | align
echo
jq -r "$summary"' | (.[0].med) as $ours | ([.[1:][] | .med] | min) as $best
  | "speed of concordix / the faster peer: \(($best / $ours) * 100 | round / 100) (goal >= 0.95)"' \
  "$results/md5.json"
echo "load average before and after: $load_before / $(cut -d' ' -f1-3 /proc/loadavg)"

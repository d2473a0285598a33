#!/usr/bin/env bash
# Folder verification against peer tools, side by side in one hyperfine run per workload, warm
# page cache. Trees are made here under bench/work/ (git-ignored) and kept for the next run.
# Workload (e), "just copied", copies trees onto a loop-mounted ext4 image with cp -a and verifies
# the copy at once: from the device (the default), through the cache (--cached), and both after
# drop_caches, with the peers cold. It needs root (loop device, drop_caches) and is skipped, with
# the reason, where loop devices cannot be made.
#
# Workload (f) is one 4 GiB pair of real data: warm, cold (drop_caches, root), and a copy that
# differs in its first MiB; the peers are two cat running side by side, cat beside dd with direct
# I/O (the reads the default run makes: the copy from the device), cmp and rsync -c.
# The default run and its floor are also timed in alternation, warm and (root) cold, since the
# device's speed drifts between hyperfine's groups of runs.
# Workload (m) is 1,000,000 tiny files per side (1,000 folders of 1,000) on a tmpfs, against
# rsync -c and diff -rq; it is run only when asked (MILLION=1 or ONLY holding m). Beside it,
# bench_per_file_cost times the system calls one file needs, sequence by sequence (the least any
# reader makes, rsync -c's, the checks a verification makes), one call at a time.
#
#   bench/verify.sh            the workloads a to f, about 30 minutes on 2 cores
#   bench/verify.sh --million  only the peak resident memory for 1,000,000 empty files per side
#
# Environment: BUILD_DIR (default build/), RUNS (default 5; workloads (c), (f) and (m) use 3),
# ONLY (the workloads to run, default abcdef), MILLION=1 (add (m)), BASELINE (another
# concordix-cli, say of an older build, timed in the same run as "concordix-base" right after
# ours), PEERS=0 (leave the peer tools out).
# SMOKE=1: the same five workloads cut to a few hundred small files and a 16 MiB pair, one run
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
only=${ONLY:-abcdef}
[ "${MILLION:-0}" = 1 ] && only+=m
cli=$build/bin/concordix-cli
smoke=${SMOKE:-0}
# Files per folder (100 folders per tree) and the big pair's size, per workload.
folders=100 per_a=2 size_a=$((5 << 20)) per_b=1000 per_d=200 big=4G runs_c=3 warmup=1
# (e): the loop image's size, and the one large file of real data copied onto it (MiB).
image_mib=6144 big_e_mib=4096
# (m): folders per side and files per folder.
m_folders=1000 m_per=1000
if [ "$smoke" = 1 ]; then
  work=$build/bench-smoke/verify
  results=$work/results
  folders=4 runs=1 runs_c=1 per_a=1 size_a=65536 per_b=3 per_d=2 big=16M warmup=0
  image_mib=64 big_e_mib=8 m_folders=3 m_per=5
  [ -n "${ONLY:-}" ] || only+=m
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
  # By default the copy is read from the device, warm or not; --cached reads it as the peers do.
  has_cached && commands+=(-n concordix-cached "'$cli' verify --cached -r src dst")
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

# ---- (e) just copied ----
# Whether this build reads the copy from the device and offers --cached to read it as before.
# (Not `| grep -q`: it leaves at the first match, and under pipefail the writer's SIGPIPE fails it.)
has_cached() { [[ $("$cli" verify --help 2>&1) == *--cached* ]]; }
drop_caches() { sync; echo 3 >/proc/sys/vm/drop_caches; }

# A random-data file of $2 MiB, made once: a just-copied large file has real blocks to read.
make_random() {
  local file=$1 mib=$2
  [ -f "$file.done" ] && return
  mkdir -p "$(dirname "$file")"
  head -c $((mib << 20)) /dev/urandom >"$file"
  touch "$file.done"
}

e_dev="" e_mnt=""
e_cleanup() {
  if [ -n "$e_mnt" ]; then umount "$e_mnt" 2>/dev/null || umount -l "$e_mnt" 2>/dev/null || true; e_mnt=""; fi
  if [ -n "$e_dev" ]; then losetup -d "$e_dev" 2>/dev/null || true; e_dev=""; fi
}

# A fresh ext4 image attached with direct I/O on its backing file, so that the loop device reads
# the machine's disk and not the image file's pages in the host's cache. Fails, with the reason
# in $e_why, where that cannot be done.
e_why=""
e_mount() {
  local img=$1 mnt=$2 out
  if [ "$(id -u)" != 0 ]; then e_why="needs root (loop device, drop_caches)"; return 1; fi
  rm -f "$img"
  truncate -s "${image_mib}M" "$img"
  out=$(mkfs.ext4 -q -F -b 4096 -E lazy_itable_init=0,lazy_journal_init=0 "$img" 2>&1) \
    || { e_why="mkfs.ext4 failed: $out"; return 1; }
  out=$(losetup --direct-io=on -f --show "$img" 2>&1) \
    || { e_why="no loop device can be made here: $out"; return 1; }
  e_dev=$out
  mkdir -p "$mnt"
  out=$(mount "$e_dev" "$mnt" 2>&1) || { e_why="mount of $e_dev failed: $out"; return 1; }
  e_mnt=$mnt
}

# One "just copied" workload: `cp -a` of $src onto the image, synced (as a copy tool that fsyncs
# leaves it: clean pages still cached), then timed at once.
bench_copied() {
  local label=$1 src=$2 n=$3
  local dst=$e_mnt/$label
  cp -a "$src" "$dst"
  sync
  "$cli" verify -r "$src" "$dst" 2>/dev/null
  local v="'$cli' verify -r '$src' '$dst'" warm_src="find '$src' -type f -print0 | xargs -0 -r cat >/dev/null"
  local warm_both="find '$src' '$dst' -type f -print0 | xargs -0 -r cat >/dev/null"
  local drop="sync; echo 3 >/proc/sys/vm/drop_caches"
  local commands=(-n concordix --prepare "$warm_src" "$v")
  if has_cached; then
    commands+=(-n concordix-cached --prepare "$warm_both" "$v --cached"
               -n concordix-cached-cold --prepare "$drop" "$v --cached")
  fi
  commands+=(-n concordix-cold --prepare "$drop" "$v")
  [ "${PEERS:-1}" = 0 ] || commands+=(
      -n md5sum-both-cold --prepare "$drop" "find '$src' '$dst' -type f -exec md5sum {} + >/dev/null"
      -n rsync-xxh128-cold --prepare "$drop" "rsync -rcn '$src/' '$dst/'")
  hyperfine --style basic --warmup "$warmup" --runs "$n" --export-json "$results/$label.json" \
      "${commands[@]}" >"$results/$label.log" 2>&1 \
    || { cat "$results/$label.log"; e_cleanup; exit 1; }
  report "$results/$label.json" "$label" >>"$results/table.tsv"
  rm -rf "$dst"
}

just_copied() {
  make_random "$work/e/big/big" "$big_e_mib"
  if ! e_mount "$work/e/image.img" "$work/e/mnt"; then
    e_cleanup
    rm -f "$work/e/image.img"
    echo "e: just copied: skipped: $e_why" >>"$results/notes.txt"
    return 0
  fi
  trap e_cleanup EXIT
  bench_copied "e-copied-200x5MiB" "$work/a/src" "$runs"
  bench_copied "e-copied-20000x16KiB" "$work/d/src" "$runs"
  bench_copied "e-copied-4GiB" "$work/e/big" "$runs_c"
  e_cleanup
  rm -f "$work/e/image.img"
  has_cached || echo "e: this build has no --cached: concordix reads the copy through the cache" >>"$results/notes.txt"
}

# The goals of (e), from the medians: the default at most 1.1x --cached after drop_caches, and
# cold still ahead of md5sum and rsync -c.
copied_goals() {
  local json
  for json in "$results"/e-copied-*.json; do
    [ -f "$json" ] || continue
    jq -r '(.results | map({(.command): (.times | sort | .[length/2|floor])}) | add) as $m
      | input_filename as $f | ($f | sub(".*/"; "") | sub("[.]json$"; "")) as $wl
      | [ (if $m["concordix-cached-cold"] then
             "\($wl): default / --cached after drop_caches = \($m.concordix / $m["concordix-cached-cold"] * 100 | round / 100) (goal <= 1.1)"
           else empty end),
          (if $m["md5sum-both-cold"] then
             "\($wl): cold: concordix / md5sum = \($m["concordix-cold"] / $m["md5sum-both-cold"] * 100 | round / 100), concordix / rsync -c = \($m["concordix-cold"] / $m["rsync-xxh128-cold"] * 100 | round / 100) (goal < 1)"
           else empty end) ] | .[]' "$json"
  done
}

# ---- (f) one large pair of real data ----
# The source is the random file of (e); its copy, and a file of the same size that differs in its
# first MiB (holes after it: only its beginning matters to a reader that stops at a difference).
make_real_pair() {
  local dir=$1
  [ -f "$dir/.done" ] && return
  make_random "$work/e/big/big" "$big_e_mib"
  rm -rf "$dir"
  mkdir -p "$dir/src" "$dir/dst" "$dir/first"
  cp "$work/e/big/big" "$dir/src/big"
  cp "$work/e/big/big" "$dir/dst/big"
  truncate -s "$((big_e_mib << 20))" "$dir/first/big"
  head -c $((1 << 20)) /dev/urandom | dd of="$dir/first/big" conv=notrunc status=none
  touch "$dir/.done"
}

bench_pair() {
  local dir=$1 n=$2
  warm "$dir/src" "$dir/dst"
  "$cli" verify -r "$dir/src" "$dir/dst" 2>/dev/null
  local drop="sync; echo 3 >/proc/sys/vm/drop_caches" label mode prepare
  # cat-direct reads what the default run reads, as fast as the system can: the source through
  # the cache and the copy from the device (dd with direct I/O); its time is that run's floor.
  local cat_direct="cat src/big >/dev/null & dd if=dst/big of=/dev/null bs=4M iflag=direct status=none; wait"
  local cat_both="cat src/big >/dev/null & cat dst/big >/dev/null; wait"
  local peers=(-n cat-both "$cat_both"
               -n cat-direct "$cat_direct"
               -n cmp "cmp src/big dst/big"
               -n rsync-xxh128 "rsync -rcn src/ dst/")
  for mode in warm cold; do
    label=f-4GiB-pair-$mode
    prepare="true"
    if [ "$mode" = cold ]; then
      if [ "$(id -u)" != 0 ]; then echo "f: cold pair: skipped: needs root (drop_caches)" >>"$results/notes.txt"; continue; fi
      prepare=$drop
    fi
    # By default the copy is read from the device, warm or not; --cached reads it as the peers do.
    local commands=(-n concordix --prepare "$prepare" "'$cli' verify -r src dst")
    has_cached && commands+=(-n concordix-cached --prepare "$prepare" "'$cli' verify --cached -r src dst")
    [ "${PEERS:-1}" = 0 ] || {
      local i
      for ((i = 0; i < ${#peers[@]}; i += 3)); do
        commands+=("${peers[i]}" "${peers[i + 1]}" --prepare "$prepare" "${peers[i + 2]}")
      done
    }
    (cd "$dir" && hyperfine --style basic --warmup "$warmup" --runs "$n" --export-json "$results/$label.json" \
        "${commands[@]}" >"$results/$label.log" 2>&1) || { cat "$results/$label.log"; exit 1; }
    report "$results/$label.json" "$label" >>"$results/table.tsv"
  done
  # A virtual machine's device serves the same reads at very different speeds from one minute to
  # the next, and hyperfine times each command's runs one after the other: the default run and
  # its floor are also timed in alternation, warm and (root) cold, and their medians compared
  # (pair_goals).
  local rounds=7
  [ "$smoke" = 1 ] && rounds=1
  alternate "$dir" "$rounds" "$results/f-alternating.txt" true \
    concordix "'$cli' verify -r src dst" cat-direct "$cat_direct"
  if [ "$(id -u)" = 0 ]; then
    local cold=(concordix "'$cli' verify -r src dst" cat-both "$cat_both" cat-direct "$cat_direct")
    has_cached && cold+=(concordix-cached "'$cli' verify --cached -r src dst")
    alternate "$dir" "$rounds" "$results/f-alternating-cold.txt" "$drop" "${cold[@]}"
  fi
  # Differing in the first MiB: every tool says so (a failing exit status), as soon as it can.
  label=f-4GiB-pair-first-MiB
  local commands=(-n concordix "'$cli' verify -r src first")
  [ "${PEERS:-1}" = 0 ] || commands+=(-n cmp "cmp src/big first/big" -n rsync-xxh128 "rsync -rcn src/ first/")
  (cd "$dir" && hyperfine --style basic -i --warmup 1 --runs "$n" --export-json "$results/$label.json" \
      "${commands[@]}" >"$results/$label.log" 2>&1) || { cat "$results/$label.log"; exit 1; }
  report "$results/$label.json" "$label" >>"$results/table.tsv"
}

# Runs each named command in turn in folder $1, $2 rounds, each after the command $4, and appends
# "name seconds" per run to $3 (emptied first). The rest: name and command, in pairs.
alternate() {
  local dir=$1 rounds=$2 out=$3 prepare=$4 i j
  shift 4
  local commands=("$@")
  : >"$out"
  for ((i = 0; i < rounds; i++)); do
    for ((j = 0; j < ${#commands[@]}; j += 2)); do
      bash -c "$prepare"
      (cd "$dir" && /usr/bin/time -f "${commands[j]} %e" -a -o "$out" bash -c "${commands[j + 1]} >/dev/null 2>&1") \
        || { echo "f: ${commands[j]} failed (the pair is equal)" >&2; exit 1; }
    done
  done
}

# ---- (m) a million tiny files per side, on a tmpfs ----
m_mnt=""
m_cleanup() { if [ -n "$m_mnt" ]; then umount "$m_mnt" 2>/dev/null || true; m_mnt=""; fi; }

million_tiny() {
  local dir=$work/m
  mkdir -p "$dir"
  if [ "$(id -u)" = 0 ] && [ "$smoke" != 1 ]; then
    mount -t tmpfs -o size=8g,nr_inodes=4m tmpfs "$dir" || { echo "m: skipped: no tmpfs can be mounted" >>"$results/notes.txt"; return 0; }
    m_mnt=$dir
    trap 'm_cleanup; e_cleanup' EXIT
  elif [ "$smoke" != 1 ]; then
    echo "m: not on a tmpfs (needs root): $dir" >>"$results/notes.txt"
  fi
  local i
  mkdir -p "$dir/src"
  for i in $(seq -w 0 $((m_folders - 1))); do
    mkdir "$dir/src/d$i"
    # Files of a few bytes, each its own line of a count.
    (cd "$dir/src/d$i" && seq -f "$i-%07g" 1 "$m_per" | split -l 1 -a 4 -d - f)
  done
  cp -a "$dir/src" "$dir/dst"
  "$cli" verify -r "$dir/src" "$dir/dst" 2>/dev/null
  local commands=(-n concordix "'$cli' verify -r src dst")
  [ "${PEERS:-1}" = 0 ] || commands+=(-n rsync-xxh128 "rsync -rcn src/ dst/" -n diff-rq "diff -rq src dst")
  (cd "$dir" && hyperfine --style basic --warmup "$warmup" --runs "$runs_c" --export-json "$results/m-million-tiny.json" \
      "${commands[@]}" >"$results/m-million-tiny.log" 2>&1) || { cat "$results/m-million-tiny.log"; m_cleanup; exit 1; }
  report "$results/m-million-tiny.json" "m-million-tiny" >>"$results/table.tsv"
  # The system calls' own cost per file, one sequence at a time on a fifth of the source tree.
  "$build/bench/bench_per_file_cost" "$dir/src" $(((m_folders + 4) / 5)) 3 >"$results/m-per-file.txt"
  m_cleanup
  [ -n "$m_mnt" ] || rm -rf "$dir"
}

# The goals of (f) and (m), from the medians and the mean processor times.
pair_goals() {
  local json=$results/f-4GiB-pair-warm.json
  [ -f "$json" ] && jq -r '(.results | map({(.command): (.times | sort | .[length/2|floor])}) | add) as $m
    | if $m["rsync-xxh128"] then "f warm: concordix / rsync -c = \($m.concordix / $m["rsync-xxh128"] * 100 | round / 100) (goal <= 1.0), concordix / two cat = \($m.concordix / $m["cat-both"] * 100 | round / 100) (goal <= 1.3)" else empty end,
      if $m["cat-direct"] then "f warm, default (the copy from the device): concordix / (cat of the source + dd iflag=direct of the copy) = \($m.concordix / $m["cat-direct"] * 100 | round / 100)" else empty end,
      if $m["rsync-xxh128"] and $m["concordix-cached"] then "f warm, --cached: concordix / rsync -c = \($m["concordix-cached"] / $m["rsync-xxh128"] * 100 | round / 100), concordix / two cat = \($m["concordix-cached"] / $m["cat-both"] * 100 | round / 100)" else empty end' "$json"
  # For the rounds timed in alternation ("name seconds" lines): each name's times, and median().
  local medians='{ t[$1] = t[$1] " " $2; n[$1]++ }
         function median(list,   v, c, i, j, x) {
           c = split(list, v, " ")
           for (i = 2; i <= c; i++) { x = v[i]; for (j = i - 1; j >= 1 && v[j] + 0 > x + 0; j--) v[j + 1] = v[j]; v[j + 1] = x }
           return (c % 2) ? v[(c + 1) / 2] : (v[c / 2] + v[c / 2 + 1]) / 2 }'
  local alt=$results/f-alternating.txt
  if [ -s "$alt" ]; then
    awk "$medians"'
         END { printf "f warm, default, in alternation (%d rounds): concordix median %s s, cat-direct median %s s\n",
                      n["concordix"], median(t["concordix"]), median(t["cat-direct"]) }' "$alt"
  fi
  alt=$results/f-alternating-cold.txt
  if [ -s "$alt" ]; then
    awk "$medians"'
         END { c = median(t["concordix"]); b = median(t["cat-both"]); d = median(t["cat-direct"])
               printf "f cold, in alternation (%d rounds), medians: concordix %s s, two cat %s s, cat-direct %s s: concordix / two cat = %.2f (goal <= 1.1), concordix / cat-direct = %.2f\n",
                      n["concordix"], c, b, d, c / b, c / d
               if (n["concordix-cached"]) printf "f cold, in alternation, --cached: median %s s, / two cat = %.2f\n",
                      median(t["concordix-cached"]), median(t["concordix-cached"]) / b }' "$alt"
  fi
  json=$results/f-4GiB-pair-cold.json
  [ -f "$json" ] && jq -r '(.results | map({(.command): (.times | sort | .[length/2|floor])}) | add) as $m
    | if $m["cat-both"] then "f cold: concordix / two cat = \($m.concordix / $m["cat-both"] * 100 | round / 100) (goal <= 1.1)" else empty end,
      if $m["cat-both"] and $m["concordix-cached"] then "f cold, --cached: concordix / two cat = \($m["concordix-cached"] / $m["cat-both"] * 100 | round / 100)" else empty end,
      if $m["cat-direct"] then "f cold, default: concordix / (cat + dd iflag=direct) = \($m.concordix / $m["cat-direct"] * 100 | round / 100)" else empty end' "$json"
  json=$results/f-4GiB-pair-first-MiB.json
  [ -f "$json" ] && jq -r '.results[0] | "f first MiB: concordix median \(.times | sort | .[length/2|floor] * 1000 | round) ms (goal < 50 ms)"' "$json"
  json=$results/m-million-tiny.json
  [ -f "$json" ] && jq -r '(.results | map({(.command): {med: (.times | sort | .[length/2|floor]), cpu: (.user + .system)}}) | add) as $m
    | if $m["rsync-xxh128"] then "m: concordix / rsync -c: wall \($m.concordix.med / $m["rsync-xxh128"].med * 100 | round / 100) (goal <= 0.5), user + system \($m.concordix.cpu / $m["rsync-xxh128"].cpu * 100 | round / 100) (goal <= 0.9)" else empty end' "$json"
  local per=$results/m-per-file.txt
  # Processor time per file and side: the whole runs, and the calls alone, one at a time.
  [ -f "$json" ] && [ -s "$per" ] && jq -r --argjson files $((2 * m_folders * m_per)) \
    --rawfile per "$per" '($per | split("\n") | map(select(length > 0) | split(" ") | {(.[0]): (.[1] | tonumber)}) | add) as $c
    | (.results | map({(.command): ((.user + .system) / $files * 1e6 * 100 | round / 100)}) | add) as $r
    | "m, processor time per file and side, whole runs: concordix \($r.concordix) us" + (if $r["rsync-xxh128"] then ", rsync -c \($r["rsync-xxh128"]) us (0.9x of it: \($r["rsync-xxh128"] * 0.9 * 100 | round / 100) us)" else "" end),
      "m, the calls alone, one at a time (\($c.files) files): open-read-close \($c["open-read-close"]) us, rsync -c'"'"'s (look, open, read, close) \($c["rsync-c"]) us, with the shared lock \($c["look-lock"]) us, with the stat after the read \($c["look-after"]) us, all the checks (look, open beneath, lock, read, stat after, close) \($c.checks) us = \($c.checks / $c["rsync-c"] * 100 | round / 100)x rsync -c'"'"'s"' "$json"
  return 0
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

want() { [[ $only == *$1* ]]; }
# (e) copies the source trees of (a) and (d).
{ want a || want e; } && make_tree "$work/a" "$per_a" "$size_a"      # 200 files of 5 MiB
want b && make_tree "$work/b" "$per_b" 4096                          # 100,000 files of 4 KiB
want c && make_big "$work/c"                                         # one 4 GiB pair (sparse)
{ want d || want e; } && make_tree "$work/d" "$per_d" 16384          # 20,000 files of 16 KiB
want f && make_real_pair "$work/f"                                   # one 4 GiB pair of real data

printf 'workload\tcommand\tmedian_s\tmin..max_s\tspread\tuser_s\tsys_s\tconcordix/this\n' >"$results/table.tsv"
: >"$results/notes.txt"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
want a && bench "a-200x5MiB" "$work/a" "$runs"
want b && bench "b-100000x4KiB" "$work/b" "$runs"
want c && bench "c-4GiB-pair" "$work/c" "$runs_c"
want d && bench "d-20000x16KiB" "$work/d" "$runs"
want e && just_copied
want f && bench_pair "$work/f" "$runs_c"
want m && million_tiny

align <"$results/table.tsv"
echo
cat "$results/notes.txt"
want e && copied_goals
pair_goals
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

#!/usr/bin/env bash
# Reading language files and writing the settings file: the message table's fill from a 10 MB
# language file (300,000 keys), one settings write with its fsyncs (what the user-interface thread
# waits for when an option is toggled), and the start-up discovery of 3,000 language files.
#
#   bench/langfile.sh            full sizes, about half a minute
#   bench/langfile.sh --smoke    (or SMOKE=1) small sizes, a few seconds: shows the bench still runs
#
# The program is the bench_langfile target of the main build ($BUILD_DIR, default build/). Work
# files go under bench/work/langfile (git-ignored), on the disk of the source tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
smoke=${SMOKE:-0}
[ "${1:-}" = --smoke ] && smoke=1
work=$root/bench/work/langfile
bin=$build/bench/bench_langfile

if [ "$smoke" = 1 ]; then
  # Built with the tree by the test run; its work files stay in the build folder.
  work=$build/bench-smoke/langfile
else
  [ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target bench_langfile >/dev/null
fi
mkdir -p "$work"

if [ "$smoke" = 1 ]; then
  "$bin" read 10000 1 >/dev/null
  "$bin" write "$work" 3 >/dev/null
  "$bin" start 50 "$work" 1 >/dev/null
  echo "langfile smoke: read, write and start ran"
  exit 0
fi

echo "# $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), $(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "# work folder on: $(df -T "$work" | awk 'NR==2 {print $2, $1}')"
"$bin" read 300000 5
echo
"$bin" write "$work" 50
echo
"$bin" start 3000 "$work" 3

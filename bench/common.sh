# Shared by the benchmark scripts: sourced, never run. Expects $root, $build, $results and $smoke.

# Builds only the command-line tool (the benchmark should not wait for, or fail on, the rest),
# after installing what is missing. A smoke run uses the tree as the test run built it.
build_cli() {
  [ "$smoke" = 1 ] && return 0
  "$root/scripts/setup"
  [ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target concordix-cli >"$results/build.log" 2>&1 || { cat "$results/build.log"; exit 1; }
}

# Lines up tab-separated columns.
align() {
  awk -F'\t' '{ for (i = 1; i <= NF; i++) { cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) }
                 nf[NR] = NF }
         END { for (r = 1; r <= NR; r++) { line = ""
                 for (i = 1; i <= nf[r]; i++) line = line sprintf(i < nf[r] ? "%-" w[i] + 2 "s" : "%s", cell[r, i])
                 print line } }'
}

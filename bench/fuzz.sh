#!/usr/bin/env bash
# Fuzzes each libFuzzer target for a while from its seed corpus and prints
# what the fuzzer measured: inputs run, inputs a second, the slowest input
# and peak memory. The machine's target is the one to watch: every run of a
# tape's code must end within its limit, so its slowest input says how long
# the worst code found so far keeps the embedded machine busy.
#
#   bash bench/fuzz.sh              60 s a target
#   bash bench/fuzz.sh 600 machine  600 s, the machine's target only
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(run encoders inspect render machine)

build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DREELSMITH_FUZZ=ON -DREELSMITH_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 >/dev/null

# The value of libFuzzer's final statistic NAME in LOG.
stat() { sed -n "s/^stat::$1: *//p" "$2" | tail -1; }

# libFuzzer counts the slowest input in whole seconds.
whole_seconds() { if [[ $1 == 0 ]]; then echo "< 1"; else echo "$1"; fi; }

printf "%-9s %8s %12s %10s %14s %10s\n" target seconds inputs "inputs/s" "slowest (s)" "peak MiB"
for target in "${targets[@]}"; do
  work=$(mktemp -d)
  log=$(mktemp)
  # New inputs go to a scratch corpus; the seeds stay as they are.
  (cd "$work" && "$OLDPWD/$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len=70000 \
    -print_final_stats=1 -report_slow_units=1000000 "$work" "$OLDPWD/fuzz/corpus/$target") \
    >"$log" 2>&1 || { tail -40 "$log" >&2; rm -rf "$work" "$log"; exit 1; }
  printf "%-9s %8s %12s %10s %14s %10s\n" "$target" "$seconds" \
    "$(stat number_of_executed_units "$log")" "$(stat average_exec_per_sec "$log")" \
    "$(whole_seconds "$(stat slowest_unit_time_sec "$log")")" "$(stat peak_rss_mb "$log")"
  rm -rf "$work" "$log"
done

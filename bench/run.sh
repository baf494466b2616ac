#!/usr/bin/env bash
# Times reelsmith on its largest workload against the cost of writing the
# same bytes, and runs the encoder microbenchmarks.
#
#   bash bench/run.sh           11 repetitions, medians
#   bash bench/run.sh --quick   3 repetitions, a smoke run (CI)
set -euo pipefail
cd "$(dirname "$0")/.."

reps=11
micro=(--benchmark_min_time=0.2)
if [[ "${1:-}" == "--quick" ]]; then
  reps=3
  micro=(--benchmark_min_time=0.01)
fi

build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DREELSMITH_TESTS=OFF -DREELSMITH_BENCH=ON >/dev/null
cmake --build "$build" -j2 >/dev/null
tool=$PWD/$build/reelsmith

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/big" "$work/one"
"$build/bench/make_workload" "$work/big" 99 65535
"$build/bench/make_workload" "$work/one" 1 4
prgs=("$work"/big/p*.prg)

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# Microseconds that CMD takes with its standard output sent to OUT, taken
# with bash's own clock so no helper process is counted.
elapsed_us() {
  local out=$1
  shift
  local t0=$EPOCHREALTIME
  "$@" >"$out"
  local t1=$EPOCHREALTIME
  echo $((10#${t1/./} - 10#${t0/./}))
}

"$tool" "${prgs[@]}" -t "$work/ref.tap" >/dev/null
tap_bytes=$(stat -c %s "$work/ref.tap")

: >"$work/a" && : >"$work/b" && : >"$work/c" && : >"$work/d"
for ((i = 0; i < reps; i++)); do
  # Every run creates its file afresh.
  rm -f "$work/big.tap" "$work/copy.tap" "$work/one.tap"
  elapsed_us /dev/null "$tool" "${prgs[@]}" -t "$work/big.tap" >>"$work/a"
  elapsed_us "$work/copy.tap" cat "$work/ref.tap" >>"$work/b"
  elapsed_us /dev/null "$tool" "$work/one/p00.prg" -t "$work/one.tap" >>"$work/c"
  elapsed_us /dev/null /bin/true >>"$work/d"
done
cmp -s "$work/big.tap" "$work/ref.tap" || { echo "outputs differ between runs" >&2; exit 1; }

a=$(median <"$work/a")
b=$(median <"$work/b")
# Pair by pair: each run of (a) against the copy made right after it, so a
# busy moment of the machine weighs on both sides of a ratio alike.
ratio=$(paste "$work/a" "$work/b" | awk '{printf "%.4f\n", $1 / $2}' | median)
c=$(median <"$work/c")
d=$(median <"$work/d")
rm -f "$work/big.tap"
rss=$(/usr/bin/time -f %M "$tool" "${prgs[@]}" -t "$work/big.tap" 2>&1 >/dev/null | tail -1)
rss_one=$(/usr/bin/time -f %M "$tool" "$work/one/p00.prg" -t "$work/one.tap" 2>&1 >/dev/null | tail -1)

awk -v a="$a" -v b="$b" -v c="$c" -v d="$d" -v ratio="$ratio" -v rss="$rss" -v rss_one="$rss_one" \
    -v tap="$tap_bytes" -v reps="$reps" 'BEGIN {
  printf "workload: 99 PRGs of 65535 bytes, bootable; TAP of %d bytes (%.1f MiB); %d runs, medians\n", tap, tap / 1048576, reps
  printf "(a) reelsmith, 99 PRGs       %8.2f ms\n", a / 1e3
  printf "(b) cat of the same TAP      %8.2f ms\n", b / 1e3
  printf "    ratio (a)/(b), pairwise  %8.2f (median of each run against its copy; at most 1.0)\n", ratio
  printf "    peak resident memory (a) %8.1f MiB (at most 8 MiB)\n", rss / 1024
  printf "    peak resident memory (c) %8.1f MiB; (a) - (c) %.1f MiB (at most 2 MiB)\n", rss_one / 1024, (rss - rss_one) / 1024
  printf "(c) reelsmith, one 4-byte PRG %7.2f ms\n", c / 1e3
  printf "    /bin/true, for scale     %8.2f ms (process start-up on this machine)\n", d / 1e3
}'

echo
"$build/bench/encoders_bench" "${micro[@]}"

# ---- reelsmith-inspect reading a recording ----
# An hour of 44.1 kHz 16-bit mono (six minutes with --quick) of the TAP
# above, read back; the time against real time and against cat of the file.
inspect_tool=$PWD/$build/reelsmith-inspect
seconds=3600
[[ "${1:-}" == "--quick" ]] && seconds=360
"$build/bench/make_recording" "$work/ref.tap" "$work/rec.wav" "$seconds"
wav_bytes=$(stat -c %s "$work/rec.wav")
: >"$work/e" && : >"$work/f"
for ((i = 0; i < reps; i++)); do
  elapsed_us /dev/null "$inspect_tool" "$work/rec.wav" >>"$work/e"
  elapsed_us /dev/null cat "$work/rec.wav" >>"$work/f"
done
e=$(median <"$work/e")
f=$(median <"$work/f")
wav_rss=$(/usr/bin/time -f %M "$inspect_tool" "$work/rec.wav" 2>&1 >/dev/null | tail -1)
awk -v e="$e" -v f="$f" -v rss="$wav_rss" -v s="$seconds" -v bytes="$wav_bytes" 'BEGIN {
  printf "\nrecording: %d s of 44.1 kHz 16-bit mono, %.1f MiB\n", s, bytes / 1048576
  printf "(e) reelsmith-inspect        %8.2f ms (%.0f x real time; an hour would take %.2f s)\n", e / 1e3, s * 1e6 / e, e / 1e6 * 3600 / s
  printf "(f) cat of the same WAV      %8.2f ms\n", f / 1e3
  printf "    peak resident memory (e) %8.1f MiB\n", rss / 1024
}'

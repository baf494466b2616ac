#!/usr/bin/env bash
# Times reelsmith on its largest workload against the cost of writing the
# same bytes, reelsmith-wav against cat of its WAV and reelsmith-inspect on
# an hour's recording against real time, with the peak memory of each, and
# runs the encoder microbenchmarks. The bars are printed beside the figures
# and gathered at the end; a figure over its bar fails nothing.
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

"$tool" "${prgs[@]}" -t "$work/ref.tap" >/dev/null 2>&1
tap_bytes=$(stat -c %s "$work/ref.tap")

: >"$work/a" && : >"$work/b" && : >"$work/c" && : >"$work/d"
# Every run creates its file afresh, right after the one it replaces was
# removed: on a virtual machine that hands freed memory back to its host
# (free page reporting, every 2 s), pages freed long before a run come back
# from the host one fault at a time, and a run's time would say more about
# when it started than about its work. So each side takes back the pages its
# own last output held, freed just before.
for ((i = 0; i < reps; i++)); do
  rm -f "$work/big.tap"
  elapsed_us /dev/null "$tool" "${prgs[@]}" -t "$work/big.tap" >>"$work/a" 2>/dev/null
  rm -f "$work/copy.tap"
  elapsed_us "$work/copy.tap" cat "$work/ref.tap" >>"$work/b"
  rm -f "$work/one.tap"
  elapsed_us /dev/null "$tool" "$work/one/p00.prg" -t "$work/one.tap" >>"$work/c" 2>/dev/null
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

bars=$work/bars
: >"$bars"
# bar NAME VALUE LIMIT at-most|at-least UNIT: one line of the summary.
bar() {
  awk -v name="$1" -v v="$2" -v limit="$3" -v way="$4" -v unit="$5" 'BEGIN {
    ok = way == "at-most" ? v <= limit : v >= limit
    printf "  %-50s %9.2f %-6s %s %s %g\n", name, v, unit, ok ? "within" : "OVER  ", \
           way == "at-most" ? "at most" : "at least", limit
  }' >>"$bars"
}
bar "reelsmith, 99 PRGs: time / cat's" "$ratio" 1.0 at-most "x cat"
mib() { awk -v k="$1" 'BEGIN { printf "%.2f", k / 1024 }'; }
bar "reelsmith: peak memory, 99 PRGs less one" "$(mib $((rss - rss_one)))" 2 at-most "MiB"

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
# The embedded machine: a 60000-byte program's tape (4.4 minutes with its
# boot), run from the boot's hand-over to the program's start; at most 1/100
# of the playing time, memory flat (a 2000-byte program's tape beside it).
"$build/bench/machine_bench" 60000
rss_long=$(/usr/bin/time -f %M "$build/bench/machine_bench" 60000 --skipped 2>&1 >/dev/null | tail -1)
rss_short=$(/usr/bin/time -f %M "$build/bench/machine_bench" 2000 --skipped 2>&1 >/dev/null | tail -1)
awk -v l="$rss_long" -v s="$rss_short" 'BEGIN {
  printf "    peak resident memory (e)  %7.1f MiB; of a 2000-byte program'"'"'s tape %.1f MiB\n", l / 1024, s / 1024
}'

echo
"$build/bench/encoders_bench" "${micro[@]}"

# ---- reelsmith-wav ----------------------------------------------------------
# The largest TAP above rendered as a 16-bit 44.1 kHz WAV (about 2.1 GiB)
# against cat of the finished WAV, and the peak resident memory next to that
# of a one-PRG tape: the TAP is mapped and each pass over it lets the pages
# behind it go, the audio streamed, so memory doesn't grow with the tape.
wav_tool=$PWD/$build/reelsmith-wav
# -f: no machine starts a program that loads over its zero page, its I/O
# area and everything between (reelsmith warns of it, and the check says
# FAILED), so every render of these tapes is forced, and their warnings
# (reelsmith's, reelsmith-wav's) go to /dev/null. The check runs all the
# same.
"$wav_tool" -f "$work/ref.tap" "$work/ref.wav" >/dev/null 2>&1
wav_bytes=$(stat -c %s "$work/ref.wav")
: >"$work/e" && : >"$work/f"
# Each WAV is removed right after its run, so that the next run starts with
# no other run's 2.1 GiB still dirty: the kernel starts writing dirty pages
# back once vm.dirty_background_ratio of memory (10 % here) is dirty and
# holds writers back from halfway to vm.dirty_ratio, so a run that wrote
# while the last one's WAV was still dirty was timed against the disk (cat
# took from 0.4 to 6.6 s). Removed at once, its pages are dropped unwritten
# and freed just before the next run takes them, which also keeps them from
# going back to the host (above). The reference WAV goes to disk first for
# the same reason.
sync "$work/ref.wav"
for ((i = 0; i < reps; i++)); do
  elapsed_us /dev/null "$wav_tool" -f "$work/ref.tap" "$work/big.wav" >>"$work/e" 2>/dev/null
  if ((i == 0)); then
    cmp -s "$work/big.wav" "$work/ref.wav" || { echo "WAVs differ between runs" >&2; exit 1; }
  fi
  rm -f "$work/big.wav"
  elapsed_us "$work/copy.wav" cat "$work/ref.wav" >>"$work/f"
  rm -f "$work/copy.wav"
done
e=$(median <"$work/e")
f=$(median <"$work/f")
wav_ratio=$(paste "$work/e" "$work/f" | awk '{printf "%.4f\n", $1 / $2}' | median)
wav_rss=$(/usr/bin/time -f %M "$wav_tool" -f "$work/ref.tap" "$work/big.wav" 2>&1 >/dev/null | tail -1)
# Flat: the tape of the largest PRG alone needs as much as the 99 of them.
"$tool" "${prgs[0]}" -t "$work/one.tap" >/dev/null 2>&1
one_rss=$(/usr/bin/time -f %M "$wav_tool" -f "$work/one.tap" "$work/one.wav" 2>&1 >/dev/null | tail -1)
rm -f "$work/big.wav" "$work/ref.wav" "$work/one.wav"
bar "reelsmith-wav: time / cat's" "$wav_ratio" 1.0 at-most "x cat"
bar "reelsmith-wav: peak memory, 99 PRGs less one" "$(mib $((wav_rss - one_rss)))" 2 at-most "MiB"

echo
awk -v e="$e" -v f="$f" -v ratio="$wav_ratio" -v wav="$wav_bytes" -v tap="$tap_bytes" -v rss="$wav_rss" -v one="$one_rss" -v reps="$reps" 'BEGIN {
  printf "reelsmith-wav: the TAP above as a 44100 Hz 16-bit WAV of %.0f bytes (%.2f GiB); %d runs, medians\n", wav, wav / 1073741824, reps
  printf "(e) reelsmith-wav            %8.2f ms\n", e / 1e3
  printf "(f) cat of the same WAV      %8.2f ms\n", f / 1e3
  printf "    ratio (e)/(f), pairwise  %8.2f (median of each run against its copy; at most 1.0)\n", ratio
  printf "    peak resident memory (e) %8.1f MiB\n", rss / 1024
  printf "    the same, one 65535-byte PRG %4.1f MiB (at most 2 MiB less than (e): flat)\n", one / 1024
}'

# ---- reelsmith-inspect reading a recording ----
# Fourteen of the PRGs above (three with --quick) on one tape, about an hour
# of it, rendered by reelsmith-wav at 44.1 kHz 16-bit and read back; the
# time against real time and against cat of the file.
inspect_tool=$PWD/$build/reelsmith-inspect
count=14
[[ "${1:-}" == "--quick" ]] && count=3
"$tool" "${prgs[@]:0:$count}" -u -t "$work/rec.tap" >/dev/null
"$wav_tool" "$work/rec.tap" "$work/rec.wav" >/dev/null
seconds=$("$inspect_tool" "$work/rec.wav" | sed -n 's/^format: .*, \([0-9.]*\) s$/\1/p')
rec_bytes=$(stat -c %s "$work/rec.wav")
: >"$work/g" && : >"$work/h"
for ((i = 0; i < reps; i++)); do
  elapsed_us /dev/null "$inspect_tool" "$work/rec.wav" >>"$work/g"
  elapsed_us /dev/null cat "$work/rec.wav" >>"$work/h"
done
g=$(median <"$work/g")
h=$(median <"$work/h")
rec_rss=$(/usr/bin/time -f %M "$inspect_tool" "$work/rec.wav" 2>&1 >/dev/null | tail -1)
# Flat: two PRGs' recording needs as much as the whole of it (with two, one
# run waits between the pulse finder and the reading while the other is read).
"$tool" "${prgs[@]:0:2}" -u -t "$work/rec1.tap" >/dev/null
"$wav_tool" "$work/rec1.tap" "$work/rec1.wav" >/dev/null
rec1_rss=$(/usr/bin/time -f %M "$inspect_tool" "$work/rec1.wav" 2>&1 >/dev/null | tail -1)
rm -f "$work/rec1.wav"
speed=$(awk -v s="$seconds" -v g="$g" 'BEGIN { printf "%.0f", s * 1e6 / g }')
bar "reelsmith-inspect, a recording: real time / time" "$speed" 2000 at-least "x"
bar "reelsmith-inspect: peak memory, $count PRGs less two" "$(mib $((rec_rss - rec1_rss)))" 2 at-most "MiB"
awk -v e="$g" -v f="$h" -v rss="$rec_rss" -v one="$rec1_rss" -v s="$seconds" -v bytes="$rec_bytes" 'BEGIN {
  printf "\nrecording: %.0f s of 44.1 kHz 16-bit mono, %.1f MiB\n", s, bytes / 1048576
  printf "(g) reelsmith-inspect        %8.2f ms (%.0f x real time, at least 2000; an hour would take %.2f s)\n", e / 1e3, s * 1e6 / e, e / 1e6 * 3600 / s
  printf "(h) cat of the same WAV      %8.2f ms\n", f / 1e3
  printf "    peak resident memory (g) %8.1f MiB\n", rss / 1024
  printf "    the same, two PRGs       %8.1f MiB (at most 2 MiB less than (g): flat)\n", one / 1024
}'

# ---- reelsmith-inspect reading tapes of many blocks ----
# Three shapes a tape without the machine's silences can take, each beside
# a shorter one of the same shape (long enough for the reading's stretch of
# pulses to have grown to what the blocks need): 4000 Novaload blocks in one run of pulses
# (no pause record between them), about 100 MB of pulses in one run (190
# blocks of 65533 bytes), and --json of about 127,000 tiny blocks (a 64-bit
# lead-in, one byte each, a pause after each: 20 MB). The time against cat
# of the file, and the peak memory against the short tape's: reading costs
# what the pulses do, and the memory doesn't grow with the tape.
segment_tool=$build/bench/make_segment
"$segment_tool" "$work/many.tap" 4000 4 2064 2064 0
"$segment_tool" "$work/many1.tap" 1000 4 2064 2064 0
"$segment_tool" "$work/long.tap" 190 65533 2064 2064 0
"$segment_tool" "$work/long1.tap" 40 65533 2064 2064 0
"$segment_tool" "$work/tiny.tap" 127388 1 64 0 50000
"$segment_tool" "$work/tiny1.tap" 1000 1 64 0 50000
# NAME TAP ARGS...: the median time of reelsmith-inspect on TAP and of cat
# of it, and its peak memory.
shapes=$work/shapes
: >"$shapes"
shape() {
  local name=$1 tap=$2
  shift 2
  : >"$work/s" && : >"$work/t"
  for ((i = 0; i < reps; i++)); do
    elapsed_us /dev/null "$inspect_tool" "$@" "$tap" >>"$work/s" || true
    elapsed_us /dev/null cat "$tap" >>"$work/t"
  done
  local rss
  rss=$(/usr/bin/time -f %M "$inspect_tool" "$@" "$tap" 2>&1 >/dev/null | tail -1)
  echo "$name $(stat -c %s "$tap") $(median <"$work/s") $(median <"$work/t") $rss" >>"$shapes"
}
shape many "$work/many.tap"
shape many1 "$work/many1.tap"
shape long "$work/long.tap"
shape long1 "$work/long1.tap"
shape tiny "$work/tiny.tap" --json
shape tiny1 "$work/tiny1.tap" --json
field() { awk -v n="$1" -v f="$2" '$1 == n { print $f }' "$shapes"; }
bar "reelsmith-inspect, 4000 blocks in one run: time" "$(awk -v t="$(field many 3)" 'BEGIN { printf "%.3f", t / 1e6 }')" 1 at-most "s"
bar "reelsmith-inspect: memory, 100 MB run less 21 MB" "$(mib $(($(field long 5) - $(field long1 5))))" 2 at-most "MiB"
bar "reelsmith-inspect --json: memory, 127388 - 1000" "$(mib $(($(field tiny 5) - $(field tiny1 5))))" 2 at-most "MiB"
echo
awk 'BEGIN {
  desc["many"] = "4000 blocks, one run"; desc["many1"] = "1000 blocks, one run"
  desc["long"] = "190 x 65533 bytes, one run"; desc["long1"] = "40 x 65533 bytes, one run"
  desc["tiny"] = "--json, 127388 tiny blocks"; desc["tiny1"] = "--json, 1000 tiny blocks"
  print "reelsmith-inspect on tapes of many blocks (medians)"
}
{
  printf "    %-28s %7.1f MiB  %9.2f ms (cat %7.2f ms)  peak %7.1f MiB\n", desc[$1], $2 / 1048576, $3 / 1e3, $4 / 1e3, $5 / 1024
}' "$shapes"
rm -f "$work"/many*.tap "$work"/long*.tap "$work"/tiny*.tap
echo

# ---- under Wine, for information only ---------------------------------------
# The Windows build (build-windows, as CI cross-builds it) beside the native
# programs: the one-PRG run and the WAV render of its tape. A warm Wine
# prefix; the first start of a new one takes seconds more.
windows=$PWD/build-windows
wine=$(command -v wine64 || command -v wine || true)
if [[ -n "$wine" && -x "$windows/reelsmith.exe" && -x "$windows/reelsmith-wav.exe" ]]; then
  export WINEDEBUG=-all
  mkdir -p "$work/win"
  cp "$work/one/p00.prg" "$work/win/"
  (cd "$work/win" && "$wine" "$windows/reelsmith.exe" p00.prg >/dev/null)  # warms the prefix
  : >"$work/i" && : >"$work/j" && : >"$work/k" && : >"$work/l"
  for ((i = 0; i < reps; i++)); do
    rm -f "$work/win/p00.tap" "$work/win/p00.wav" "$work/n.tap" "$work/n.wav"
    (cd "$work/win" && elapsed_us /dev/null "$wine" "$windows/reelsmith.exe" p00.prg) >>"$work/i" 2>/dev/null
    (cd "$work/win" && elapsed_us /dev/null "$wine" "$windows/reelsmith-wav.exe" -f p00.tap) >>"$work/j" 2>/dev/null
    elapsed_us /dev/null "$tool" "$work/one/p00.prg" -t "$work/n.tap" >>"$work/k" 2>/dev/null
    elapsed_us /dev/null "$wav_tool" -f "$work/n.tap" "$work/n.wav" >>"$work/l" 2>/dev/null
  done
  cmp -s "$work/win/p00.tap" "$work/n.tap" || { echo "the Windows TAP differs from the native one" >&2; exit 1; }
  cmp -s "$work/win/p00.wav" "$work/n.wav" || { echo "the Windows WAV differs from the native one" >&2; exit 1; }
  awk -v i="$(median <"$work/i")" -v j="$(median <"$work/j")" -v k="$(median <"$work/k")" \
      -v l="$(median <"$work/l")" 'BEGIN {
    printf "\nunder Wine (for information only), one 4-byte PRG; native beside it\n"
    printf "(i) reelsmith.exe            %8.2f ms   native %8.2f ms\n", i / 1e3, k / 1e3
    printf "(j) reelsmith-wav.exe        %8.2f ms   native %8.2f ms\n", j / 1e3, l / 1e3
  }'
else
  echo
  echo "under Wine: skipped (needs wine and a Windows build in build-windows)"
fi

echo
echo "bars ($reps runs, medians; load average $(cut -d' ' -f1-3 /proc/loadavg))"
cat "$bars"

#!/usr/bin/env bash
# The reader's tolerance against the machine's, on worn recordings of the
# example's tape (examples/hello.prg, two blocks after the boot section).
#
#   bash bench/tolerance.sh [BUILD [PLUS4EMU_DIR]]
#
# The worn recording: 10 % slow, 3 % wow at 2 Hz, band-limited to
# 200 Hz-3.5 kHz (a first-order high-pass and a fourth-order Butterworth
# low-pass), white noise at 14 dB SNR, inverted, DC offset 0.3. From it one
# impairment at a time is made worse, step by step. At each step the
# `cassette` tool (BUILD/tests/support) records the tape, reelsmith-inspect
# reads it (clean: status 0, and the blocks it writes out with -x those of
# the TAP itself) and plus4emu's emulated Plus/4 loads it through
# its datasette, with the signal inverted back and its band-pass filter on,
# set to the recording's band (200 Hz-3.5 kHz; at its default of 500 Hz-5 kHz
# it doesn't load the worn recording), and must show the program's output
# with the program in RAM byte for byte.
#
# Prints a table in Markdown: for each impairment the steps, from mild to
# harsh, and the last step before the first that fails, for the machine and
# for the reader.
#
# Then a second table, of a dull tape, in a channel built apart from the
# `cassette` tool's: a two-program tape (examples/hello.prg as block NOVA,
# examples/parts/data.prg as TWO) as reelsmith-wav renders it, 6 dB down,
# through sox's low-pass (`lowpass -1 HZ`, first order, and `lowpass HZ`, a
# second-order Butterworth at Q 0.707), with white noise mixed in at 30 dB
# SNR (against the square wave's power). Every step of both roll-offs is
# measured: the machine with its band-pass filter at its default of
# 500 Hz-5 kHz, the reader counted only when it says OK and -x gives back
# both programs byte for byte; an OK over blocks it lost is shown as such.
#
# Each step's result is in WORK/results.txt. It takes some minutes; it is no
# test of the suite. Needs a build with -DREELSMITH_TESTS=ON, plus4emu built
# (ctest --test-dir BUILD -R emulator.plus4emu), and sox for the second
# table. TABLES="worn dull" (the default) chooses the tables.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
plus4emu=${2:-$build/emulator/plus4emu}
for tool in "$build/reelsmith" "$build/reelsmith-inspect" "$build/tests/support/cassette" "$plus4emu/plus4emu_tape"; do
  [[ -x $tool ]] || { echo "tolerance.sh: $tool is missing (see the comment at the top)" >&2; exit 2; }
done

work=${WORK:-$(mktemp -d)}
mkdir -p "$work"
cp examples/hello.prg "$work/"
(cd "$work" && "$build/reelsmith" hello.prg >/dev/null)
"$build/reelsmith-inspect" -x "$work/blocks" "$work/hello.tap" >/dev/null
: >"$work/results.txt"

# The worn recording's impairments, one option each.
declare -A worn=(
  [speed]="--speed 0.90" [wow]="--wow 0.03" [low-pass]="--band 200,3500"
  [noise]="--snr 14" [dropouts]="" [rest]="--invert --dc 0.3")
# name | option whose value the steps take | steps, mild to harsh
rows=(
  "speed, slow|speed|--speed|0.90 0.85 0.80 0.77 0.75 0.72 0.70"
  "speed, fast|speed|--speed|1.00 1.05 1.10 1.15 1.18 1.20 1.25"
  "wow at 2 Hz|wow|--wow|0.03 0.05 0.07 0.09 0.11 0.13 0.15"
  "low-pass (Hz)|low-pass|--band 200,|3500 3000 2500 2200 2000 1800 1600 1400"
  "noise (SNR, dB)|noise|--snr|14 12 10 9 8 7 6 5 4"
  "dropouts of 10 ms every 1.5 s (dB)|dropouts|--dropouts|6 12 18 24 30 40 60")

# 0 when the machine loads and runs the recording, 1 when it doesn't.
machine_loads() {
  "$plus4emu/plus4emu_tape" --roms "$plus4emu/roms" --tape "$1" --model "PLUS4 PAL" --frames 5000 \
    --invert --filter 200,3500 \
    --see "FOUND HELLO" --then --see-at 8,12 "     HELLO      " --see-at 23,12 "NOVALOAD N103901" \
    --then --see-at 0,0 "HELLO FROM THE TAPE!" --see-at 5,0 "REELSMITH 5" --prg "$work/hello.prg" \
    >"$1.machine.txt" 2>&1
}
# 0 when the reader says OK and the blocks it writes out are those of the
# TAP itself, header included: an OK over a block read wrong counts as no.
reader_reads() {
  rm -rf "$1.blocks"
  "$build/reelsmith-inspect" -x "$1.blocks" "$1" >"$1.reader.txt" 2>&1 &&
    diff -r "$work/blocks" "$1.blocks" >>"$1.reader.txt" 2>&1
}

# One row, its table line on standard output.
measure_row() {
  local title key option steps step m r wav
  IFS='|' read -r title key option steps <<<"$1"
  local machine_limit="none" reader_limit="none" machine_done=0 reader_done=0
  for step in $steps; do
    local others=() changed=()
    for k in "${!worn[@]}"; do
      [[ $k == "$key" ]] || others+=(${worn[$k]})
    done
    if [[ $option == *, ]]; then changed=("${option% *}" "${option#* }$step"); else changed=($option "$step"); fi
    wav="$work/$key-$step.wav"
    "$build/tests/support/cassette" "${others[@]}" "${changed[@]}" "$work/hello.tap" "$wav"
    m=no r=no
    if ((!machine_done)); then machine_loads "$wav" && m=yes; fi
    if ((!reader_done)); then reader_reads "$wav" && r=yes; fi
    echo "$title $step machine=$m reader=$r" >>"$work/results.txt"
    if ((!machine_done)); then [[ $m == yes ]] && machine_limit=$step || machine_done=1; fi
    if ((!reader_done)); then [[ $r == yes ]] && reader_limit=$step || reader_done=1; fi
    rm -rf "$wav" "$wav.blocks"
    ((!machine_done || !reader_done)) || break
  done
  # Still loading at the harshest step: the limit lies beyond it.
  ((machine_done)) || machine_limit="$machine_limit or beyond"
  ((reader_done)) || reader_limit="$reader_limit or beyond"
  echo "| $title | ${steps// /, } | $machine_limit | $reader_limit |"
}

# The dull tape: its PRGs, the TAP and the rendering every step starts from.
dull_steps="2500 2000 1800 1600 1400 1300 1200 1000 800 600 500 400"
prepare_dull() {
  mkdir -p "$work/dull"
  cp examples/hello.prg "$work/dull/hello.prg"
  cp examples/parts/data.prg "$work/dull/two.prg"
  (cd "$work/dull" && "$build/reelsmith" hello.prg two.prg -n nova -n two -t two.tap >/dev/null)
  "$build/reelsmith-wav" "$work/dull/two.tap" "$work/dull/two.wav" >/dev/null
}

# The dull channel: ORDER (1 or 2) and HZ of the low-pass, into WAV.
dull_channel() {
  local order=$1 hz=$2 wav=$3 tmp length rate rms volume
  tmp=$(mktemp -d "$work/dull/channel.XXXXXX")
  local filter=(lowpass "$hz")
  ((order == 2)) || filter=(lowpass -1 "$hz")
  sox "$work/dull/two.wav" -e float -b 32 "$tmp/low.wav" gain -6 "${filter[@]}"
  length=$(soxi -D "$work/dull/two.wav")
  rate=$(soxi -r "$work/dull/two.wav")
  # sox's white noise at a known level, then scaled to 30 dB under the
  # square wave, whose RMS is its peak: 0.9 less 6 dB.
  sox -R -n -r "$rate" -e float -b 32 "$tmp/noise.wav" synth "$length" whitenoise vol 0.1 2>/dev/null
  rms=$(sox "$tmp/noise.wav" -n stat 2>&1 | awk '/^RMS +amplitude/ {print $3}')
  volume=$(awk -v rms="$rms" 'BEGIN {print 0.9 * 10 ^ (-6 / 20) * 10 ^ (-30 / 20) / rms}')
  sox -m -v 1 "$tmp/low.wav" -v "$volume" "$tmp/noise.wav" -b 16 "$wav" 2>/dev/null
  rm -rf "$tmp"
}

# yes when the machine loads the dull tape and runs its program from RAM.
dull_machine() {
  "$plus4emu/plus4emu_tape" --roms "$plus4emu/roms" --tape "$1" --model "PLUS4 PAL" --frames 5000 \
    --filter 500,5000 \
    --see "FOUND HELLO" --then --see-at 8,12 "     HELLO      " --see-at 23,12 "NOVALOAD N103901" \
    --then --see-at 0,0 "HELLO FROM THE TAPE!" --see-at 5,0 "REELSMITH 5" --prg "$work/dull/hello.prg" \
    >"$1.machine.txt" 2>&1 && echo yes || echo no
}

# The reader's verdict on the dull tape: "OK" when it says OK and gives back
# both programs, "OK over lost blocks" when it says OK without them (or
# with other bytes), else its verdict's first word.
dull_reader() {
  local status=0
  rm -rf "$1.blocks"
  "$build/reelsmith-inspect" -x "$1.blocks" "$1" >"$1.reader.txt" 2>&1 || status=$?
  if ((status != 0)); then
    tail -n 1 "$1.reader.txt" | cut -d: -f1
  elif cmp -s "$1.blocks/03-NOVA.prg" "$work/dull/hello.prg" &&
    cmp -s "$1.blocks/04-TWO.prg" "$work/dull/two.prg"; then
    echo "OK"
  else
    echo "OK over lost blocks"
  fi
}

# One roll-off: a line "HZ|machine|reader" for each step.
measure_dull() {
  local order=$1 hz wav m r
  for hz in $dull_steps; do
    wav="$work/dull/order$order-$hz.wav"
    dull_channel "$order" "$hz" "$wav"
    m=$(dull_machine "$wav")
    r=$(dull_reader "$wav")
    echo "dull, order $order, $hz Hz machine=$m reader=$r" >>"$work/results.txt"
    echo "$hz|$m|$r"
    rm -rf "$wav" "$wav.blocks"
  done
}

tables=${TABLES:-worn dull}
if [[ " $tables " == *" dull "* ]]; then
  command -v sox >/dev/null || { echo "tolerance.sh: the dull tape's table needs sox" >&2; exit 2; }
  prepare_dull
fi
# The rows run side by side: the emulator mostly waits on its own clock.
if [[ " $tables " == *" worn "* ]]; then
  for i in "${!rows[@]}"; do
    measure_row "${rows[$i]}" >"$work/row-$i.txt" &
  done
fi
if [[ " $tables " == *" dull "* ]]; then
  for order in 1 2; do measure_dull "$order" >"$work/dull-$order.txt" & done
fi
wait
if [[ " $tables " == *" worn "* ]]; then
  echo "| impairment | steps, mild to harsh | plus4emu loads up to | the reader reads clean up to |"
  echo "|---|---|---|---|"
  for i in "${!rows[@]}"; do cat "$work/row-$i.txt"; done
fi
if [[ " $tables " == *" dull "* ]]; then
  [[ " $tables " != *" worn "* ]] || echo
  echo "| low-pass (Hz) | first order: plus4emu loads | first order: the reader | second order: plus4emu loads | second order: the reader |"
  echo "|---|---|---|---|---|"
  paste -d'|' "$work/dull-1.txt" "$work/dull-2.txt" |
    awk -F'|' '{print "| " $1 " | " $2 " | " $3 " | " $5 " | " $6 " |"}'
fi
echo "each step: $work/results.txt" >&2

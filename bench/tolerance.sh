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
# for the reader. Each step's result is in WORK/results.txt. It takes some
# minutes; it is no test of the suite. Needs a build with -DREELSMITH_TESTS=ON
# and plus4emu built (ctest --test-dir BUILD -R emulator.plus4emu).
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

# The rows run side by side: the emulator mostly waits on its own clock.
for i in "${!rows[@]}"; do
  measure_row "${rows[$i]}" >"$work/row-$i.txt" &
done
wait
echo "| impairment | steps, mild to harsh | plus4emu loads up to | the reader reads clean up to |"
echo "|---|---|---|---|"
for i in "${!rows[@]}"; do cat "$work/row-$i.txt"; done
echo "each step: $work/results.txt" >&2

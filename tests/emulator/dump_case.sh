#!/usr/bin/env bash
# The embedded machine set against plus4emu's at one opcode fetch: the step
# makes the tape, plus4emu_tape boots it and dumps the whole machine at the
# first fetch at ADDR, and machine_run compares with that dump: with
# --handover the model's registers, port, banking, TED and every RAM byte
# it sets at the hand-over (the bytes it leaves are listed, not judged);
# without, what the embedded run loaded, once it has started the program.
#
#   dump_case.sh NAME ADDR FRAMES STEP [machine_run options...]
set -euo pipefail
name=$1 at=$2 frames=$3 step=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/unavailable.sh"
[[ -x $PLUS4EMU_DIR/plus4emu_tape ]] || unavailable "case $name" "no plus4emu in $PLUS4EMU_DIR (see the test emulator.plus4emu)"
work=$WORK_ROOT/plus4emu.$name
rm -rf "$work" && mkdir -p "$work" && cd "$work"
export TAP=$work/tape.tap REELSMITH SOURCE_DIR
status=0
bash -euo pipefail -c "$step" >step.log 2>&1 || status=$?
if ((status == 77)); then cat step.log; exit 77; fi
((status == 0)) || { echo "the tape step failed: $step"; cat step.log; exit 1; }
# The budget only has to reach ADDR; what the machine shows after it isn't
# this case's to judge.
"$PLUS4EMU_DIR/plus4emu_tape" --roms "$PLUS4EMU_DIR/roms" --tape "$TAP" --frames "$frames" \
  --rom-trace trace.txt --dump-at "$at" --dump plus4emu.dump --see "NEVER SHOWN ON ANY SCREEN" >run.log 2>&1 || true
[[ -s plus4emu.dump ]] || { echo "plus4emu never fetched at $at"; tail -n 30 run.log; exit 1; }
"$MACHINE_RUN" --compare plus4emu.dump "$@" "$TAP"

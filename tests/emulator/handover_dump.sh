#!/usr/bin/env bash
# The modelled hand-over against plus4emu's machine: boots TAPE on
# plus4emu's PAL Plus/4, dumps the machine at the first fetch of ADDR (the
# tape's first step after the ROM's LOAD) and has the unit test compare.
#
#   handover_dump.sh NAME TAPE ADDR TESTS   (TESTS: the reelsmith_tests binary)
#
# Exit status 77 (skipped) without plus4emu or without the tape.
set -euo pipefail
name=$1 tape=$2 addr=$3 tests=$4
[[ -x $PLUS4EMU_DIR/plus4emu_tape ]] || { echo "no plus4emu in $PLUS4EMU_DIR"; exit 77; }
[[ -f $tape ]] || { echo "no $tape"; exit 77; }
work=$WORK_ROOT/handover.$name
rm -rf "$work" && mkdir -p "$work"
"$PLUS4EMU_DIR/plus4emu_tape" --roms "$PLUS4EMU_DIR/roms" --tape "$tape" --frames 2500 \
  --dump-at "$addr" --dump "$work/dump" --never --see "NO SUCH TEXT" >"$work/run.log" 2>&1 || true
[[ -s $work/dump ]] || { echo "plus4emu never fetched $addr"; cat "$work/run.log"; exit 1; }
HANDOVER_TAP=$tape HANDOVER_DUMP=$work/dump "$tests" --gtest_filter='RomHandover.IsPlus4emusMachineAtTheTapesFirstStep'

#!/usr/bin/env bash
# One emulator case on one machine: a shell step makes the tape, the
# machine's harness boots and checks it (vice: run_tape.js on VICE's core;
# plus4emu: plus4emu_tape on plus4emu's library).
#
#   run_case.sh vice|plus4emu NAME MODEL FRAMES STEP [harness options and checks...]
#
# STEP runs under bash -euo pipefail in the case's own empty folder
# (WORK_ROOT/NAME for VICE, WORK_ROOT/plus4emu.NAME for plus4emu) and must
# leave the tape at $TAP, or a sound file at $WAV (plus4emu only); the
# inspector's listing and JSON model of it must agree on its verdict. It sees
# REELSMITH, INSPECT and RENDER (the freshly built programs), SOURCE_DIR (the
# project) and FIXTURES (fixtures.js). The folder keeps the tape, the step's
# log (step.log), the run's (run.log) and VICE's screenshots
# (screen-stageN.png, screen-end.png).
#
# Exit status 77 (CTest's skip) says why the emulator can't run here; in CI
# (CI=true) that is a failure instead. A step that exits with 77 skips the
# case, in CI too: it needs a third party's tape that isn't here (it says
# which), and such tapes never go into the project.
set -euo pipefail
machine=$1 name=$2 model=$3 frames=$4 step=$5
shift 5
here=$(cd "$(dirname "$0")" && pwd)

source "$here/unavailable.sh"
cannot_run() { unavailable "emulator case $name on $machine" "$1"; }
case $machine in
  vice)
    command -v node >/dev/null || cannot_run "node is not installed (apt-get install nodejs)"
    [[ -f $CORE_DIR/stamp.json ]] || cannot_run "no emulator core in $CORE_DIR (see the test emulator.core)"
    work=$WORK_ROOT/$name
    ;;
  plus4emu)
    [[ -x $PLUS4EMU_DIR/plus4emu_tape ]] || cannot_run "no plus4emu in $PLUS4EMU_DIR (see the test emulator.plus4emu)"
    work=$WORK_ROOT/plus4emu.$name
    ;;
  *)
    echo "run_case.sh: unknown machine $machine (vice or plus4emu)"
    exit 2
    ;;
esac

rm -rf "$work"
mkdir -p "$work"
cd "$work"
export TAP=$work/tape.tap WAV=$work/tape.wav FIXTURES=$here/fixtures.js REELSMITH INSPECT RENDER SOURCE_DIR
status=0
bash -euo pipefail -c "$step" >step.log 2>&1 || status=$?
if ((status == 77)); then
  # A third party's tape that isn't beside the project: the step says which.
  cat step.log
  exit 77
elif ((status != 0)); then
  echo "the tape step failed: $step"
  cat step.log
  exit 1
fi
tapes=()
for tape in "$TAP" "$WAV"; do
  [[ ! -s $tape ]] || tapes+=("$tape")
done
if ((${#tapes[@]} != 1)); then
  echo "the tape step must leave one tape, at $TAP or (a sound file) at $WAV; it left ${#tapes[@]}"
  cat step.log
  exit 1
fi
# The inspector's model of the tape is one JSON document whose verdict is
# the listing's exit status (inspect.log and model.json stay in the folder).
listing=0 json=0
"$INSPECT" "${tapes[0]}" >inspect.log 2>&1 || listing=$?
"$INSPECT" --json "${tapes[0]}" >model.json 2>model.err || json=$?
if command -v node >/dev/null; then
  read_verdict=(node -e 'const d = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    if (d.format !== 1) throw new Error("format " + d.format);
    console.log({ ok: 0, failed: 1, unchecked: 3 }[d.verdict.status]);')
elif command -v python3 >/dev/null; then
  read_verdict=(python3 -c 'import json, sys
d = json.load(open(sys.argv[1]))
assert d["format"] == 1, d["format"]
print({"ok": 0, "failed": 1, "unchecked": 3}[d["verdict"]["status"]])')
else
  cannot_run "neither node nor python3 is installed to read the inspector's JSON"
fi
verdict=$("${read_verdict[@]}" model.json 2>&1) ||
  { echo "reelsmith-inspect --json wrote no model of the tape: $verdict"; head -c 2000 model.json; exit 1; }
if ((listing != json || verdict != listing)); then
  echo "reelsmith-inspect: status $listing, with --json $json and the verdict's $verdict"
  cat inspect.log
  exit 1
fi
if [[ $machine == vice ]]; then
  [[ ${tapes[0]} == "$TAP" ]] || { echo "VICE's core plays no sound file; this case is for plus4emu only"; exit 1; }
  node "$here/run_tape.js" --core "$CORE_DIR" --tap "$TAP" --model "$model" --frames "$frames" \
    --shots "$work/screen" "$@" 2>&1 | tee run.log
else
  "$PLUS4EMU_DIR/plus4emu_tape" --roms "$PLUS4EMU_DIR/roms" --tape "${tapes[0]}" \
    --model "$model" --frames "$frames" "$@" 2>&1 | tee run.log
fi

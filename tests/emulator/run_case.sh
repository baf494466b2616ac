#!/usr/bin/env bash
# One emulator case: a shell step makes the tape, run_tape.js boots and checks it.
#
#   run_case.sh NAME MODEL FRAMES STEP [run_tape.js checks...]
#
# STEP runs under bash -euo pipefail in the case's own empty folder
# WORK_ROOT/NAME and must leave the tape at $TAP. It sees REELSMITH and
# INSPECT (the freshly built programs), SOURCE_DIR (the project) and FIXTURES
# (fixtures.js). The folder keeps the tape, the step's log (step.log), the
# run's (run.log) and the screenshots (screen-stageN.png, screen-end.png).
#
# Exit status 77 (CTest's skip) says why the emulator can't run here; in CI
# (CI=true) that is a failure instead.
set -euo pipefail
name=$1 model=$2 frames=$3 step=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)

source "$here/unavailable.sh"
cannot_run() { unavailable "emulator case $name" "$1"; }
command -v node >/dev/null || cannot_run "node is not installed (apt-get install nodejs)"
[[ -f $CORE_DIR/stamp.json ]] || cannot_run "no emulator core in $CORE_DIR (see the test emulator.core)"

work=$WORK_ROOT/$name
rm -rf "$work"
mkdir -p "$work"
cd "$work"
export TAP=$work/tape.tap FIXTURES=$here/fixtures.js REELSMITH INSPECT SOURCE_DIR
if ! bash -euo pipefail -c "$step" >step.log 2>&1; then
  echo "the tape step failed: $step"
  cat step.log
  exit 1
fi
[[ -s $TAP ]] || { echo "the tape step left no tape at $TAP"; cat step.log; exit 1; }
node "$here/run_tape.js" --core "$CORE_DIR" --tap "$TAP" --model "$model" --frames "$frames" \
  --shots "$work/screen" "$@" 2>&1 | tee run.log

#!/usr/bin/env bash
# Fetches the emulator core into CORE_DIR (once; later runs use the cache).
# Exit status 77 (CTest's skip) says why it can't be had here; in CI
# (CI=true) that is a failure instead. A hash that doesn't match always fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

source "$here/unavailable.sh"
cannot_fetch() { unavailable "emulator core" "$1"; }
command -v node >/dev/null || cannot_fetch "node is not installed (apt-get install nodejs)"
if [[ ! -f $CORE_DIR/stamp.json ]]; then
  command -v npm >/dev/null || cannot_fetch "npm is not installed (apt-get install npm)"
  command -v 7zz >/dev/null || cannot_fetch "7zz is not installed (apt-get install 7zip)"
fi
status=0
node "$here/fetch_core.js" "$CORE_DIR" || status=$?
((status != 3)) || cannot_fetch "the npm registry can't be reached"
exit "$status"

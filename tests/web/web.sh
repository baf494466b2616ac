#!/usr/bin/env bash
# The browser page's tests (label `web`):
#
#   web.sh site     builds the site with emscripten into WEB_BUILD/site and
#                   installs playwright-core (pinned in package-lock.json)
#   web.sh AREA     runs page_test.js AREA (make, audio, check, emulator)
#                   in Debian's chromium against the native programs
#
# Exit status 77 (CTest's skip) says why the page can't be built or run
# here; in CI (CI=true) that is a failure instead.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
area=$1

source "$here/../emulator/unavailable.sh"
cannot() { unavailable "web test $area" "$1"; }
command -v node >/dev/null || cannot "node is not installed (apt-get install nodejs)"
modules=$WEB_BUILD/tests/node_modules

if [[ $area == site ]]; then
  command -v emcmake >/dev/null || cannot "emscripten is not installed (apt-get install emscripten)"
  command -v npm >/dev/null || cannot "npm is not installed (apt-get install npm)"
  command -v 7zz >/dev/null || cannot "7zz is not installed (apt-get install 7zip)"
  mkdir -p "$WEB_BUILD/tests"
  log=$WEB_BUILD/build.log
  if ! { emcmake cmake -S "$SOURCE_DIR" -B "$WEB_BUILD" && cmake --build "$WEB_BUILD" -j2; } >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "the site doesn't build; the whole log is in $log"
    exit 1
  fi
  cp "$here/package.json" "$here/package-lock.json" "$WEB_BUILD/tests/"
  if ! (cd "$WEB_BUILD/tests" && npm ci --ignore-scripts --no-audit --no-fund --silent); then
    [[ -d $modules/playwright-core ]] || cannot "npm can't install playwright-core (is the registry reachable?)"
  fi
  ls -l "$WEB_BUILD/site"
  exit 0
fi

[[ -x /usr/bin/chromium ]] || cannot "chromium is not installed (apt-get install chromium)"
[[ -f $WEB_BUILD/site/reelsmith.wasm ]] || cannot "no site in $WEB_BUILD/site (see the test web.site)"
[[ -d $modules/playwright-core ]] || cannot "no playwright-core in $modules (see the test web.site)"
NODE_PATH=$modules exec node "$here/page_test.js" "$area" --site "$WEB_BUILD/site" --work "$WEB_BUILD/$area" \
  --source "$SOURCE_DIR" --reelsmith "$REELSMITH" --inspect "$INSPECT" --wav "$WAV"

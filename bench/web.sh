#!/usr/bin/env bash
# The browser page's speed (bench/web_bench.js says what is measured):
# builds the site with emscripten into build-web, as the README does, and
# times it in Debian's chromium, headless.
#
#   bash bench/web.sh           11 repetitions, medians
#   bash bench/web.sh --quick   3 repetitions, a smoke run (CI)
set -euo pipefail
cd "$(dirname "$0")/.."
reps=11
[[ "${1:-}" == "--quick" ]] && reps=3
export WEB_BUILD=$PWD/build-web SOURCE_DIR=$PWD
bash tests/web/web.sh site >"$WEB_BUILD.log" 2>&1 || { cat "$WEB_BUILD.log"; exit 1; }
NODE_PATH=$WEB_BUILD/tests/node_modules node bench/web_bench.js "$WEB_BUILD/site" tests/emulator/fixtures.js "$reps"

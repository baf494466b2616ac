#!/usr/bin/env bash
# The whole test suite from a bare Debian machine: installs the Debian
# packages the tests need that the machine lacks (with apt-get, as root or
# through sudo), then configures, builds and runs every test.
#
#   bash tools/test.sh [cmake options...]
#
# The options go to the configure step (-DREELSMITH_WERROR=ON, say). The
# npm packages come from their lockfiles during the tests themselves: the
# emulator core (tests/emulator/fetch_core.js, its hash checked) and the
# page's browser driver (tests/web/web.sh, npm ci).
set -euo pipefail
cd "$(dirname "$0")/.."

# The compiler and CMake; GoogleTest; emscripten and chromium for the
# browser page's tests; acme, which rebuilds examples/parts; SCons, pkg-config
# and the libraries plus4emu, the second emulated machine, builds with. Node with npm and 7-Zip (for the emulator's and the
# page's tests) count as there when their commands are: Node may come with
# its own npm.
packages=(g++ cmake libgtest-dev emscripten chromium acme
          pkg-config scons libfltk1.3-dev fluid portaudio19-dev libsndfile1-dev liblua5.3-dev
          libsdl1.2-dev zlib1g-dev libgl-dev libglu1-mesa-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
command -v 7zz >/dev/null || missing+=(7zip)

as_root=()
((EUID == 0)) || ! command -v sudo >/dev/null || as_root=(sudo)
if ((${#missing[@]})) && ((EUID != 0 && ${#as_root[@]} == 0)); then
  echo "tools/test.sh: not installed: ${missing[*]}" >&2
  echo "  as root: apt-get install ${missing[*]}" >&2
  # Without these nothing builds; without the rest their tests skip.
  for needed in g++ cmake libgtest-dev; do
    [[ " ${missing[*]} " != *" $needed "* ]] || exit 1
  done
elif ((${#missing[@]})); then
  echo "== installing ${missing[*]}"
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

echo "== configure, build, test"
cmake -S . -B build -DREELSMITH_TESTS=ON "$@"
cmake --build build -j2
ctest --test-dir build -j2 --output-on-failure

#!/usr/bin/env bash
# Checks what tools/release.sh left in dist/: the five files and their sums;
# each archive's listing; the tarball's programs, statically linked, making
# and reading back a tape; the Debian package lintian clean, installed, run
# from /usr/bin and removed (so run this as root); the page's zip unpacked,
# served by python3 -m http.server and making tapes in chromium as the
# native programs make them (the page tests' `make` area).
#
#   bash tools/check_release.sh
#
# WEB_MODULES names the node_modules folder with playwright-core that the
# page tests installed (default build/web/tests/node_modules).
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
web_modules=$(realpath -m "${WEB_MODULES:-build/web/tests/node_modules}")
version=$(sed -n 's/^project(reelsmith VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
tarball=reelsmith-$version-linux-x86_64
windows=reelsmith-$version-windows-x86_64
page=reelsmith-$version-page
deb=reelsmith_${version}_amd64.deb

fail() { echo "check_release: $*" >&2; exit 1; }
work=$(mktemp -d)
server=
cleanup() {
  [[ -z $server ]] || kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# has WHAT LISTING ENTRY...: every entry is a line of the listing.
has() {
  local what=$1 listing=$2
  shift 2
  for entry; do grep -qxF -- "$entry" <<<"$listing" || fail "$what holds no $entry"; done
}

echo "== dist/: the five files and their sums"
ls -l dist
[[ $(ls dist) == $(printf '%s\n' SHA256SUMS "$deb" "$tarball.tar.gz" "$page.zip" "$windows.zip" | LC_ALL=C sort) ]] ||
  fail "dist/ holds other files than the release's five"
(cd dist && sha256sum --check --strict SHA256SUMS)

echo "== $tarball.tar.gz"
listing=$(tar -tzf "dist/$tarball.tar.gz")
echo "$listing"
has "the tarball" "$listing" "$tarball/bin/reelsmith" "$tarball/bin/reelsmith-inspect" "$tarball/bin/reelsmith-wav" \
  "$tarball/share/man/man1/reelsmith.1.gz" "$tarball/share/man/man1/reelsmith-inspect.1.gz" \
  "$tarball/share/man/man1/reelsmith-wav.1.gz" "$tarball/share/doc/reelsmith/README.md" \
  "$tarball/share/doc/reelsmith/copyright" "$tarball/LICENSE" "$tarball/CHANGELOG.md"
tar -xzf "dist/$tarball.tar.gz" -C "$work"
bin=$work/$tarball/bin
for p in reelsmith reelsmith-inspect reelsmith-wav; do
  ! readelf -d "$bin/$p" | grep -q NEEDED || fail "the tarball's $p is linked dynamically"
done
"$bin/reelsmith" examples/hello.prg -t "$work/hello.tap" -u
"$bin/reelsmith-inspect" -x "$work/out" "$work/hello.tap"
cmp "$work/out/01-NOVA.prg" examples/hello.prg
"$bin/reelsmith-wav" "$work/hello.tap"
[[ $(head -c 4 "$work/hello.wav") == RIFF ]] || fail "the tarball's reelsmith-wav wrote no WAV"

echo "== $windows.zip"
listing=$(cmake -E tar tf "dist/$windows.zip")
echo "$listing"
has "the Windows zip" "$listing" "$windows/reelsmith.exe" "$windows/reelsmith-inspect.exe" "$windows/reelsmith-wav.exe" \
  "$windows/README.md" "$windows/CHANGELOG.md" "$windows/LICENSE.txt" "$windows/docs/json.md" \
  "$windows/reelsmith.txt" "$windows/reelsmith-inspect.txt" "$windows/reelsmith-wav.txt"

echo "== $deb: lintian, installed, run from /usr/bin, removed"
listing=$(dpkg-deb --contents "dist/$deb" | awk '{print $6}')
echo "$listing"
has "the .deb" "$listing" ./usr/bin/reelsmith ./usr/bin/reelsmith-inspect ./usr/bin/reelsmith-wav \
  ./usr/share/man/man1/reelsmith.1.gz ./usr/share/man/man1/reelsmith-inspect.1.gz ./usr/share/man/man1/reelsmith-wav.1.gz \
  ./usr/share/doc/reelsmith/copyright ./usr/share/doc/reelsmith/changelog.gz
dpkg-deb --field "dist/$deb" Depends
lintian --fail-on error,warning --display-info "dist/$deb"
dpkg -i "dist/$deb"
readelf -d /usr/bin/reelsmith | grep -q NEEDED || fail "the package's reelsmith is not linked against the system's libraries"
mkdir "$work/deb"
cp examples/hello.prg "$work/deb/"
(cd "$work/deb" && /usr/bin/reelsmith hello.prg && test -s hello.tap)
/usr/bin/reelsmith-inspect "$work/deb/hello.tap" >/dev/null
/usr/bin/reelsmith-wav "$work/deb/hello.tap"
man -w reelsmith reelsmith-inspect reelsmith-wav
dpkg -r reelsmith
[[ ! -e /usr/bin/reelsmith ]] || fail "the package left /usr/bin/reelsmith"

echo "== $page.zip: served by python3 -m http.server, a tape made in chromium"
listing=$(cmake -E tar tf "dist/$page.zip")
echo "$listing"
has "the page's zip" "$listing" "$page/index.html" "$page/reelsmith.js" "$page/reelsmith.wasm" \
  "$page/emulator/vice_xplus4_libretro.wasm" "$page/licences/GPL-2.txt"
(cd "$work" && cmake -E tar xf "$source/dist/$page.zip")
[[ -d $web_modules/playwright-core ]] || fail "no playwright-core in $web_modules (the page tests' web.site installs it)"
# Port 0: the system picks a free one, which the server's first line names.
python3 -u -m http.server 0 -b 127.0.0.1 -d "$work/$page" >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 50); do
  port=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$work/server.log")
  [[ -z $port ]] || break
  sleep 0.1
done
[[ -n $port ]] || fail "python3 -m http.server didn't start: $(cat "$work/server.log")"
NODE_PATH=$web_modules node tests/web/page_test.js make --url "http://127.0.0.1:$port/" --site "$work/$page" \
  --work "$work/page-test" --source "$source" \
  --reelsmith "$bin/reelsmith" --inspect "$bin/reelsmith-inspect" --wav "$bin/reelsmith-wav"
echo "the release checks out"

#!/usr/bin/env bash
# A release of the version in project(VERSION), into dist/:
#
#   reelsmith-V-linux-x86_64.tar.gz  the three programs, statically linked,
#                                    with their manual pages and documents
#   reelsmith_V_amd64.deb            the Debian package: the programs linked
#                                    against the system's libraries
#   reelsmith-V-windows-x86_64.zip   the .exe files (MinGW-w64), README,
#                                    licence, manuals as text
#   reelsmith-V-page.zip             the page, one folder of static files
#   SHA256SUMS                       the four files' SHA-256 sums
#
#   bash tools/release.sh
#
# Each build has a folder of its own; one that is configured already is
# built as it is (CI's test builds: LINUX_BUILD=build, WINDOWS_BUILD=
# build-windows, WEB_BUILD=build/web), else it is configured for the
# release. The Debian package needs dpkg-dev, the Windows zip MinGW-w64
# and groff, the page emscripten, Node.js, npm and 7-Zip. dist/ appears
# whole or not at all: it is made beside, as dist.partial, and takes the
# old one's place only once every file is in it.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
jobs=${JOBS:-2}
linux_build=${LINUX_BUILD:-build-release}
deb_build=${DEB_BUILD:-build-deb}
windows_build=${WINDOWS_BUILD:-build-windows}
web_build=${WEB_BUILD:-build-web}

version=$(sed -n 's/^project(reelsmith VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "release: no project(reelsmith VERSION ...) in CMakeLists.txt" >&2; exit 1; }
# The tarball's and the page's files carry the time of the last commit, not
# the time of the build.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}

programs=(reelsmith reelsmith-inspect reelsmith-wav)
configured() { [[ -f $1/CMakeCache.txt ]]; }

# The statically linked programs, the tarball's.
linux() {
  configured "$linux_build" ||
    cmake -S . -B "$linux_build" -DCMAKE_BUILD_TYPE=Release -DREELSMITH_TESTS=OFF
  grep -q '^REELSMITH_STATIC:BOOL=ON$' "$linux_build/CMakeCache.txt" ||
    { echo "release: $linux_build doesn't link the programs statically (REELSMITH_STATIC)" >&2; exit 1; }
  cmake --build "$linux_build" -j"$jobs" --target "${programs[@]}" package_docs
  local name=reelsmith-$version-linux-x86_64 stage
  stage=$(mktemp -d)
  cmake --install "$linux_build" --prefix "$stage/$name" --strip >/dev/null
  cp LICENSE CHANGELOG.md "$stage/$name/"
  tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" -cf - "$name" |
    gzip -9n >"$out/$name.tar.gz"
  rm -rf "$stage"
}

# The Debian package: linked against the system's libraries, whose packages
# dpkg-shlibdeps names, and built with Debian's hardening flags.
deb() {
  if ! configured "$deb_build"; then
    local flags=()
    if command -v dpkg-buildflags >/dev/null; then
      export DEB_BUILD_MAINT_OPTIONS=hardening=+all
      flags=("-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
             "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)")
    fi
    cmake -S . -B "$deb_build" -DCMAKE_BUILD_TYPE=Release -DREELSMITH_TESTS=OFF -DREELSMITH_STATIC=OFF "${flags[@]}"
  fi
  cmake --build "$deb_build" -j"$jobs" --target "${programs[@]}" package_docs
  rm -f "$deb_build"/reelsmith_*.deb
  (cd "$deb_build" && cpack -G DEB >/dev/null)
  cp "$deb_build/reelsmith_${version}_amd64.deb" "$out/"
}

windows() {
  configured "$windows_build" ||
    cmake -S . -B "$windows_build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=Release -DREELSMITH_TESTS=OFF
  cmake --build "$windows_build" -j"$jobs" --target "${programs[@]}" manuals
  rm -f "$windows_build"/reelsmith-*-windows-x86_64.zip
  (cd "$windows_build" && cpack -G ZIP >/dev/null)
  cp "$windows_build/reelsmith-$version-windows-x86_64.zip" "$out/"
}

# The page's folder as the web build leaves it, zipped in a folder of its
# own name.
page() {
  configured "$web_build" || emcmake cmake -S . -B "$web_build"
  cmake --build "$web_build" -j"$jobs" --target site
  local name=reelsmith-$version-page stage
  stage=$(mktemp -d)
  cp -r "$web_build/site" "$stage/$name"
  (cd "$stage" && cmake -E tar cf "$out/$name.zip" --format=zip \
     --mtime="$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC')" "$name")
  rm -rf "$stage"
}

out=$source/dist.partial
rm -rf "$out"
mkdir -p "$out"
trap 'rm -rf "$out"' EXIT
echo "== release $version: the Linux programs";  linux
echo "== release $version: the Debian package";  deb
echo "== release $version: the Windows zip";     windows
echo "== release $version: the page";            page
(cd "$out" && sha256sum -- *.tar.gz *.deb *.zip >SHA256SUMS)
rm -rf dist
mv "$out" dist
trap - EXIT
ls -l dist

#!/usr/bin/env bash
# Builds plus4emu's library from third_party/plus4emu into PLUS4EMU_DIR and
# compiles the harness plus4emu_tape over it; PLUS4EMU_DIR/roms holds the
# machine's ROM images. The library is built once: its
# stamp holds the hashes of the tarball and the fix it was built from, and a
# later run with the same ones reuses it. The harness is compiled again when
# its source (plus4emu_tape.cpp and rom_trace.h) changes.
#
# Exit status 77 (CTest's skip) says why it can't be built here; in CI
# (CI=true) that is a failure instead. A build that fails always fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

source "$here/unavailable.sh"
cannot_build() { unavailable "plus4emu" "$1"; }

third_party=$SOURCE_DIR/third_party/plus4emu
version=plus4emu-1.2.11-939e652
tarball=$third_party/$version.tar.gz
fix=$third_party/plus4emu-build.diff
tree=$PLUS4EMU_DIR/$version
library=$tree/plus4lib/libplus4emu.so
harness=$here/plus4emu_tape.cpp
stamp=$PLUS4EMU_DIR/stamp
harness_stamp=$PLUS4EMU_DIR/plus4emu_tape.stamp

# What the library's build asks for (its SConstruct won't configure without
# FLTK, libsndfile and PortAudio), as the Debian packages that bring it.
missing=()
for tool in g++:g++ scons:scons pkg-config:pkg-config fltk-config:libfltk1.3-dev patch:patch; do
  command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
if command -v pkg-config >/dev/null; then
  pkg-config --exists sndfile || missing+=(libsndfile1-dev)
  pkg-config --exists portaudio-2.0 || missing+=(portaudio19-dev)
fi
((${#missing[@]} == 0)) || cannot_build "missing ${missing[*]} (apt-get install ${missing[*]})"

hashes=$(sha256sum "$tarball" "$fix" | sed "s|$third_party/||")
mkdir -p "$PLUS4EMU_DIR"
if [[ -f $library && -f $stamp ]] && [[ $(cat "$stamp") == "$hashes" ]]; then
  echo "plus4emu's library is built already ($library)"
else
  rm -rf "$tree" "$stamp" "$harness_stamp"
  start=$SECONDS
  tar xzf "$tarball" -C "$PLUS4EMU_DIR"
  patch -s -p1 -d "$tree" <"$fix"
  # plus4lib/libplus4emu.so is the smallest target that yields the library;
  # the SConstruct makes it wait for the static libraries libplus4emu.a and
  # libresid.a too. HOME: the SConstruct reads it for its install folders.
  if ! (cd "$tree" && HOME=${HOME:-$PLUS4EMU_DIR} scons -j2 plus4lib/libplus4emu.so) >"$PLUS4EMU_DIR/build.log" 2>&1; then
    tail -n 40 "$PLUS4EMU_DIR/build.log"
    echo "plus4emu's build failed; the whole log is $PLUS4EMU_DIR/build.log"
    exit 1
  fi
  echo "$hashes" >"$stamp"
  echo "built $library in $((SECONDS - start)) s"
fi

ln -sfn "$version/roms" "$PLUS4EMU_DIR/roms"

binary=$PLUS4EMU_DIR/plus4emu_tape
harness_hash=$(cat "$stamp" "$harness" "$here/rom_trace.h" | sha256sum)
if [[ ! -x $binary || ! -f $harness_stamp || $(cat "$harness_stamp") != "$harness_hash" ]]; then
  flags=(-std=c++20 -O2 -Wall -Wextra)
  [[ ${CI:-} != true ]] || flags+=(-Werror)
  g++ "${flags[@]}" -I"$tree/plus4lib" "$harness" -o "$binary" \
    -L"$tree/plus4lib" -lplus4emu -Wl,-rpath,"$tree/plus4lib"
  echo "$harness_hash" >"$harness_stamp"
  echo "compiled $binary"
fi

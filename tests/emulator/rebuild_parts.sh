#!/usr/bin/env bash
# examples/parts: its PRGs are what acme makes of its sources, byte for byte.
# Without acme this skips (exit 77) with the reason; in CI (CI=true) it fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/unavailable.sh"
command -v acme >/dev/null || unavailable "examples/parts rebuild" "acme is not installed (apt-get install acme)"
example=$here/../../examples/parts
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for part in parts code data; do
  (cd "$example" && acme -f cbm -o "$work/$part.prg" "$part.asm")
  if cmp "$work/$part.prg" "$example/$part.prg"; then
    echo "$part.prg: same as acme makes it"
  else
    echo "$part.prg differs from what acme makes of $part.asm"
    status=1
  fi
done
exit $status

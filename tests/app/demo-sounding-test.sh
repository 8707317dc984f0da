#!/bin/sh
# The headless demo sounding end to end on a short low flight, in a data root of its own: it exits 0,
# flies through launch and fall, and lists the filed QMDF file, which exists.
# Usage: demo-sounding-test.sh SOURCE_DIR BUILD_DIR
set -eu
src="$1"
build="$2"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QMETEO_ROOT="$tmp/root" HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_CONFIG_HOME="$tmp/config" \
  XDG_DATA_HOME="$tmp/data"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$QMETEO_ROOT/qmetsysdata" "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
"$build/tools/geoidgrid/qmeteo-geoidgrid" /usr/share/proj/egm96_15.gtx \
  "$QMETEO_ROOT/qmetsysdata/egm2008wgs84.dat" >/dev/null
rc=0
QMETEO_DEMO_FLIGHT="--ground 30 --burst 5000 --after-burst 240" "$src/scripts/demo" "$build" -nogui \
  >"$tmp/out.txt" 2>"$tmp/err.txt" || rc=$?
cat "$tmp/out.txt"
if [ "$rc" -ne 0 ]; then
  echo "demo exited with $rc" >&2
  cat "$tmp/err.txt" >&2
  exit 1
fi
grep -q "^qmeteo: making the demo recording" "$tmp/out.txt"
grep -q "^qmeteo: launch permitted" "$tmp/out.txt"
grep -q "^qmeteo: flight " "$tmp/out.txt"
grep -q "^qmeteo: falling " "$tmp/out.txt"
grep -q "^qmeteo: completed " "$tmp/out.txt"
product=$(sed -n 's/^qmeteo: product \(.*\.qmdf\)$/\1/p' "$tmp/out.txt")
test -n "$product"
test -s "$product"
echo "filed: $product"

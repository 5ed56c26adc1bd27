#!/usr/bin/env bash
# Renders the updater's native Windows dialog in each of its states into PNG files, for people to
# look at: the dialog runs under wine on a virtual X display (Xvfb) inside a wine desktop window,
# and the display is photographed once the dialog shows the state.
#
#   scripts/render-dialogs.sh [OUTPUT-DIRECTORY]     (default: build/dialog-screens)
set -euo pipefail
cd "$(dirname "$0")/.."
KVE_BOOTSTRAP_EXTRAS="xvfb imagemagick fonts-wine" scripts/bootstrap.sh
out=$(realpath -m "${1:-build/dialog-screens}")
mkdir -p "$out"

cmake --preset mingw-x86_64 >/dev/null
cmake --build --preset mingw-x86_64 --target updater-dialog-gallery padflash-dialog-gallery

source scripts/wine-common.sh
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kve-render.XXXXXX")
export WINEPREFIX=$scratch/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"

# A free display number for the virtual X server.
display=99
while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=":$display"
finish() {
  "$wineserver" -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$scratch"
}
trap finish EXIT

"$wine64" wineboot -i </dev/null >/dev/null 2>&1 || true

windows_path() { echo "Z:${1//\//\\}"; }

render() {  # program state name
  local program=$1 state=$2 name=$3 ready=$scratch/ready
  rm -f "$ready"
  "$wine64" explorer /desktop=kve,640x400 "build/mingw-x86_64/bin/$program.exe" "$state" \
    "$(windows_path "$ready")" </dev/null >/dev/null 2>&1 &
  local shown=$!
  for _ in $(seq 1 300); do [[ -e $ready ]] && break; sleep 0.2; done
  if [[ ! -e $ready ]]; then echo "render: $name did not show" >&2; return 1; fi
  import -display "$DISPLAY" -window root -crop 640x400+0+0 +repage "$out/$name.png"
  echo "  $out/$name.png"
  "$wineserver" -k 2>/dev/null || true
  wait "$shown" || true
}

echo "== rendering into $out"
for state in waiting versions installing complete up-to-date error about no-controller; do
  render updater-dialog-gallery "$state" "TavrinSystemUpdate-$state"
done
render padflash-dialog-gallery waiting padflash-waiting

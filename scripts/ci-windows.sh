#!/usr/bin/env bash
# The Windows stage of CI: the i686 cross build (compile and link only; 32-bit programs cannot run
# here) and the x86_64 cross build with its test suite run under wine64, in a fresh wine prefix with
# the null graphics driver (windows, device notifications and raw input work without a display)
# and one wineserver kept up for the whole run. Then the x86_64 installer and zip: the installer
# installs silently into a temporary folder, the installed programs run from there, and its
# uninstaller removes everything again, silently.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
started=$(date +%s)

source scripts/wine-common.sh

echo "== Windows i686: cross build"
cmake --workflow --preset mingw-i686
cmake -DOBJDUMP=i686-w64-mingw32-objdump -DCXXFILT=c++filt -DLIB=build/mingw-i686/lib/KVEdevice.dll \
  -DSYSTEM_ONLY=ON -P tests/win32/CheckWinExports.cmake

echo "== Windows x86_64: cross build"
cmake --preset mingw-x86_64
cmake --build --preset mingw-x86_64

echo "== Windows x86_64: tests under wine64"
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
stop_wine() {
  if [ -n "${WINEPREFIX:-}" ]; then
    "$wineserver" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    unset WINEPREFIX
  fi
}
trap stop_wine EXIT
# A new prefix starts its desktop and its plug-and-play service a few seconds after the first
# program; until then windows get no device notifications. Wait for them (about two minutes a
# prefix). A prefix that never gets there is dropped for a new one, twice at most, and each time
# the stage says what was missing, which wine processes ran and how much room the prefix had.
ready=build/mingw-x86_64/bin/wine_ready.exe
fresh_prefix() {
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/kve-wine.XXXXXX")
  export WINEPREFIX
  "$wineserver" -p
  # (The prefix's first program, the one most likely not to start.)
  tries 3 "$wine64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null </dev/null ||
    { echo "wine prefix $WINEPREFIX: the graphics driver could not be set"; return 1; }
}
prefix_ready() {
  local attempt missing=""
  for attempt in $(seq 1 45); do
    if missing=$(timeout 60 "$wine64" "$ready" </dev/null 2>/dev/null); then
      echo "wine prefix ready after $attempt attempt(s)"
      return 0
    fi
    sleep 2
  done
  echo "wine prefix $WINEPREFIX not ready after $attempt attempts: ${missing:-wine_ready.exe did not run}"
  ps -eo pid,etime,args | grep -i -e '[w]ine' -e '[.]exe' || true
  df -h "$WINEPREFIX" | tail -n 1
  return 1
}
for prefix in 1 2 3; do
  if fresh_prefix && prefix_ready; then break; fi
  stop_wine
  if [ "$prefix" = 3 ]; then echo "the wine prefix never served device notifications"; exit 1; fi
done
# Under wine a test process now and then fails for wine's own reasons (a process that does not
# start, raw input that another process's foreground window takes).
# CTest first asks each test program for its list of tests; a program that wine did not start gives
# no list, and CTest then stops before running anything. A list once read is kept until its program
# is rebuilt, so the lists are read up front, and again for those wine dropped.
lists_read() {
  local lists
  lists=$(ctest --preset mingw-x86_64 -N 2>&1) && return 0
  printf '%s\n' "$lists" | grep -A 3 -e 'Error running test executable' || printf '%s\n' "$lists" | tail -n 20
  return 1
}
tries 5 lists_read || { echo "the test lists could not be read under wine"; exit 1; }
# A test counts as failed only when it fails three times in a row; ctest's summary lists every retry.
ctest --preset mingw-x86_64 --repeat until-pass:3

echo "== Windows x86_64: installer and zip"
scripts/windows-installer.sh

echo "== Windows stage: $(( $(date +%s) - started )) s"

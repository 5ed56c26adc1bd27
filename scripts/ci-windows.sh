#!/usr/bin/env bash
# The Windows stage of CI: the i686 cross build (compile and link only; 32-bit programs cannot run
# here) and the x86_64 cross build with its test suite run under wine64, in a fresh wine prefix with
# the null graphics driver (windows, device notifications and raw input work without a display)
# and one wineserver kept up for the whole run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
started=$(date +%s)

wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

echo "== Windows i686: cross build"
cmake --workflow --preset mingw-i686
cmake -DOBJDUMP=i686-w64-mingw32-objdump -DCXXFILT=c++filt -DLIB=build/mingw-i686/lib/KVEdevice.dll \
  -DSYSTEM_ONLY=ON -P tests/win32/CheckWinExports.cmake

echo "== Windows x86_64: cross build"
cmake --preset mingw-x86_64
cmake --build --preset mingw-x86_64

echo "== Windows x86_64: tests under wine64"
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/kve-wine.XXXXXX")
export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
stop_wine() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap stop_wine EXIT
"$wineserver" -p
"$wine64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null </dev/null
# A new prefix starts its plug-and-play service a few seconds after the first program; until then
# windows get no device notifications. Wait for it (at most two minutes) rather than fail on it.
ready=build/mingw-x86_64/bin/wine_ready.exe
for attempt in $(seq 1 60); do
  if "$wine64" "$ready" </dev/null >/dev/null 2>&1; then break; fi
  if [ "$attempt" = 60 ]; then echo "the wine prefix never served device notifications"; exit 1; fi
  sleep 2
done
echo "wine prefix ready after $attempt attempt(s)"
# Under wine a test process now and then fails for wine's own reasons (a process that does not
# start, raw input that another process's foreground window takes); a test counts as failed only
# when it fails three times in a row. ctest's summary lists every retry.
ctest --preset mingw-x86_64 --repeat until-pass:3

echo "== Windows stage: $(( $(date +%s) - started )) s"

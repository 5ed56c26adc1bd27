#!/usr/bin/env bash
# The long stress runs, outside the suite (which runs each briefly): start-up against hot-plug in
# many processes, then every family at once with headset flashes, cuts and unplugs.
#   scripts/run-stress.sh [asan|tsan|default] [STORM_SECONDS] [PROCESSES]
# Defaults: asan, 300 s of storm (180 s under tsan), 2000 processes. A fault or a sanitizer report
# fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-asan}"
default_seconds=300
[[ "$preset" == tsan ]] && default_seconds=180
seconds="${2:-$default_seconds}"
processes="${3:-2000}"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target startup_race families_storm
bin="build/$preset/bin"
echo "== start-up race: $processes processes"
"$bin/startup_race" --processes "$processes" --seeds 1,2,3,4,5,6,7,8
# Half the time with the library's diagnostics discarded (the heaviest flood), half with them
# written to a full device (a message thread slowed by the dump).
half=$(( (seconds + 1) / 2 ))
echo "== families storm: ${half}s, diagnostics discarded"
KVE_STORM_SECONDS="$half" "$bin/families_storm"
echo "== families storm: ${half}s, diagnostics written"
KVE_STORM_SECONDS="$half" KVE_STORM_LOG=/dev/full "$bin/families_storm"

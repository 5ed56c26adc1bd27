#!/usr/bin/env bash
# The main job on the bench: builds the project and brings the bench's game controller up to date
# with the controller updater, in the terminal. The virtual controller starts with old firmware
# (system version 0x44): the updater finds it, switches it into update mode, shows its versions,
# writes the firmware image with progress to 100 % and shows the completion; the controller is then
# turned off and on, and its new versions show with "No update necessary.".
#
#   scripts/run-demo.sh         the update in the terminal
#   scripts/run-demo.sh --qt    the updater's dialog against the bench build of the library
#                               (needs a desktop)
#   scripts/run-demo.sh --headset
#                               the bench's headset instead: its current firmware image is written,
#                               kvectl shows that the headset holds older firmware, then flashes the
#                               image with a progress bar and compares what it wrote
#
# The updater reads its image file from the current directory: both run in a scratch directory,
# build/default/updater-demo, which gets an image of the size the virtual controller accepts.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake --preset default >/dev/null
scratch=build/default/updater-demo
mkdir -p "$scratch"

case "${1:-}" in
  "")
    cmake --build --preset default --target updater-bench-demo
    cd "$scratch"
    echo "run-demo: the library's diagnostics go to $PWD/library.log" >&2
    exec ../bin/updater-bench-demo --log library.log
    ;;
  --qt)
    cmake --build --preset default --target updater-bench-demo TavrinSystemUpdate
    cd "$scratch"
    ../bin/updater-bench-demo --write-image
    # The program is linked against the OS build of the library; the bench build of the same
    # library comes first on the library path.
    LD_LIBRARY_PATH="$PWD/../bench-lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" exec ../bin/TavrinSystemUpdate
    ;;
  --headset)
    cmake --build --preset default --target kvectl-bench bench-headset-image
    cd "$scratch"
    ../bin/bench-headset-image headset-firmware.bin
    ../bin/kvectl-bench headset-verify headset-firmware.bin || echo "run-demo: as expected, the headset holds older firmware"
    exec ../bin/kvectl-bench headset-flash --verify headset-firmware.bin
    ;;
  *)
    echo "usage: scripts/run-demo.sh [--qt | --headset]" >&2
    exit 2
    ;;
esac

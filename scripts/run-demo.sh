#!/usr/bin/env bash
# The main job on the bench: builds the project and runs the demo host against the bench build of
# the library.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake --preset default >/dev/null
cmake --build --preset default --target kvectl-bench
exec build/default/bin/kvectl-bench demo

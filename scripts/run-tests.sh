#!/usr/bin/env bash
# Configures, builds and runs the whole test suite (default preset).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
exec cmake --workflow --preset default

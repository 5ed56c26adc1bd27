#!/usr/bin/env bash
# Runs every fuzzer of the asan build for a short while (default 20 s each). Findings fail the run.
# Each starts from its committed seed corpus (fuzz/corpus/<fuzzer>/, read only) and keeps what it
# finds in build/asan/fuzz-corpus/<fuzzer>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
cmake --preset asan >/dev/null
cmake --build --preset asan
mkdir -p build/asan/fuzz-corpus
for fuzzer in build/asan/bin/fuzz_*; do
  name=$(basename "$fuzzer")
  corpus="build/asan/fuzz-corpus/$name"
  mkdir -p "$corpus"
  echo "== $name (${seconds}s)"
  seeds=()
  [[ -d "fuzz/corpus/$name" ]] && seeds=("fuzz/corpus/$name")
  "$fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 "$corpus" "${seeds[@]}" 2>&1 | tail -n 3
done

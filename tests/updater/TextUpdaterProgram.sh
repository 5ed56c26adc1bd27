#!/usr/bin/env bash
# The terminal updater as a program, run as a user would on the bench:
#   TextUpdaterProgram.sh <TavrinSystemUpdate-text> <updater-bench-demo> <scratch directory>
# Help and version on standard output; strict arguments; the display on standard output with the
# library's diagnostics kept off it; the time limit ending a firmware write that never finishes;
# a FIFO in place of the image refused before anything is sent.
set -uo pipefail
text=$1 demo=$2 scratch=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$scratch" && mkdir -p "$scratch" && cd "$scratch" || exit 1

# run NAME EXPECTED-STATUS COMMAND...: runs it with out/err captured, checks the status.
run() {
  local name=$1 expected=$2
  shift 2
  "$@" >out 2>err </dev/null
  status=$?
  [ "$status" = "$expected" ] || fail "$name: exit status $status, expected $expected; stdout: $(cat out); stderr: $(cat err)"
}
contains() { grep -q -- "$2" "$1" || fail "$3: $1 lacks '$2': $(cat "$1")"; }
lacks() { ! grep -q -- "$2" "$1" || fail "$3: $1 has '$2'"; }

run "--help" 0 "$text" --help
contains out "^usage: TavrinSystemUpdate-text" "--help"
[ -s err ] && fail "--help wrote to standard error"
run "--version" 0 "$text" --version
contains out "^TavrinSystemUpdate-text .* (KVEdevice [0-9.]*)$" "--version"
for bad in abc -5 0 2147483648 99999999999; do
  run "--timeout $bad" 2 "$text" --yes --timeout "$bad"
  contains err "^--timeout: " "--timeout $bad"
  [ -s out ] && fail "--timeout $bad wrote to standard output"
  run "demo --timeout $bad" 2 "$demo" --timeout "$bad"
done

# The whole update: the display on standard output, plain lines when it is not a terminal, the
# last progress shown the last made; the library's lines nowhere unless asked for.
run "update" 0 "$demo" --timeout 60
lacks out "DEVICELIB" "update"
lacks out "^[0-9]* %$" "update"
[ "$(grep -c $'\r' out)" = 0 ] || fail "update: carriage returns on a file"
[ "$(grep '^progress:' out | tail -n 1)" = "progress: 100 %" ] || fail "update: last progress line $(grep '^progress:' out | tail -n 1)"
contains out "No update necessary." "update"
run "update -v" 0 "$demo" --timeout 60 -v
contains err "DEVICELIB" "update -v"
lacks out "DEVICELIB" "update -v"
rm -f TavrinSTM8_v045_1554E4h.bin

# A controller that never answers "start programming": the time limit ends the program, the
# firmware write included, and says so.
started=$(date +%s%N)
run "timeout in the write" 5 "$demo" --timeout 3 --fault silent-programming
elapsed_ms=$(( ($(date +%s%N) - started) / 1000000 ))
contains out "timed out after 3 s during the firmware write" "timeout in the write"
echo "timeout in the write: ended after ${elapsed_ms} ms with a limit of 3000 ms"
[ "$elapsed_ms" -lt 6000 ] || fail "timeout in the write: ran ${elapsed_ms} ms with a limit of 3 s"
rm -f TavrinSTM8_v045_1554E4h.bin

# A FIFO where the image should be: refused before anything is sent (reading it would block).
mkfifo TavrinSTM8_v045_1554E4h.bin
run "FIFO image" 1 "$demo" --timeout 20
contains out "is not a regular file" "FIFO image"
rm -f TavrinSTM8_v045_1554E4h.bin

[ "$failures" = 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all passed"

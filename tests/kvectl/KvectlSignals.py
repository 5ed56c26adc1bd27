#!/usr/bin/env python3
"""kvectl-bench and termination signals, run as a user would:
    KvectlSignals.py <kvectl-bench> <bench-headset-image> <scratch directory>

A signal during a headset flash does not stop it: the write goes on to its end (with --verify the
headset is then compared with the image) and the program ends with 128 + the signal's number.
Outside a write a signal ends the program as it would by default. The bench build pauses the
flash at a given progress until a signal has come (KVECTL_BENCH_PAUSE_AT), so the signal lands
inside the write whatever the machine's speed.
"""
import os
import signal
import subprocess
import sys

kvectl, image_tool, scratch = sys.argv[1:4]
os.makedirs(scratch, exist_ok=True)
image = os.path.join(scratch, "headset.bin")
subprocess.run([image_tool, image], check=True, stdout=subprocess.DEVNULL)
failures = []


def default_signals():
    # A test run started in the background may have the signals ignored, and kvectl keeps a signal
    # it was started to ignore ignored.
    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, signal.SIG_DFL)


def start(arguments, environment=None):
    return subprocess.Popen([kvectl] + arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, text=True, env=environment, preexec_fn=default_signals)


def read_until(stream, text, seen):
    """Reads lines until one holds `text`; False when the stream ends first."""
    for line in stream:
        seen.append(line)
        if text in line:
            return True
    return False


def check(name, condition, process_output):
    if not condition:
        failures.append(f"{name}\n{process_output}")


# (name, signal, extra arguments, what standard output must hold in this order)
flash_cases = [
    ("interrupt during flash --verify", signal.SIGINT, ["--verify"],
     ["100 %\nthe headset's firmware is written; comparing\n", "100 %\nthe headset holds the image\n"]),
    ("termination request during flash", signal.SIGTERM, [], ["100 %\nthe headset's firmware is written\n"]),
]
for name, sent, extra, expected in flash_cases:
    environment = dict(os.environ, KVECTL_BENCH_PAUSE_AT="40")
    process = start(["headset-flash"] + extra + ["--", image], environment)
    seen = []
    paused = read_until(process.stderr, "until a termination signal comes", seen)
    if paused:
        process.send_signal(sent)
    out, err = process.communicate(timeout=120)
    err = "".join(seen) + err
    shown = f"exit status {process.returncode}\nstdout:\n{out}\nstderr:\n{err}"
    check(f"{name}: the flash did not pause", paused, shown)
    check(f"{name}: exit status {process.returncode}, expected {128 + sent}", process.returncode == 128 + sent, shown)
    position = 0
    for piece in expected:
        found = out.find(piece, position)
        check(f"{name}: standard output lacks {piece!r}", found >= 0, shown)
        position = max(position, found)
    check(f"{name}: standard output does not end there", out.endswith(expected[-1]), shown)
    word = "interrupt" if sent == signal.SIGINT else "termination request"
    check(f"{name}: the signal was not announced during the write",
          f"({word} received: the write goes on to its end" in err, shown)
    check(f"{name}: no word of the end", err.endswith(
        f"headset-flash: ended by the {word} received during the write (the write completed)\n"), shown)

# Outside a write: watch is ended at once by the interrupt, as by default.
process = start(["watch", "--json", "60"])
seen = []
listening = read_until(process.stdout, '"connected"', seen)
process.send_signal(signal.SIGINT)
out, err = process.communicate(timeout=60)
check(f"interrupt while watching: exit status {process.returncode}, expected death by signal {int(signal.SIGINT)}",
      listening and process.returncode == -signal.SIGINT, "".join(seen) + out + err)

for failure in failures:
    print("FAIL: " + failure)
print(f"{len(failures)} failure(s)" if failures else "all passed")
sys.exit(1 if failures else 0)

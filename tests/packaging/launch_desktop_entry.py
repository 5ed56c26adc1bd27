#!/usr/bin/env python3
"""Starts an installed desktop entry as a desktop session would: its Exec command in its Path
directory, and checks that the program comes up there and keeps running (a dialog waits for its
user; one that cannot start ends at once). The program runs offscreen and is ended afterwards.

    launch_desktop_entry.py ENTRY [--root DIR] [--env NAME=VALUE]...

--root: the entry belongs to files unpacked below DIR (a throwaway root): the absolute paths it
names are taken below DIR.
"""
import argparse
import os
import subprocess
import sys

GRACE_SECONDS = 2


def unescape_string(value):
    """The string escapes of a desktop entry value: \\s \\n \\t \\r \\\\."""
    out, i = [], 0
    escapes = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value) and value[i + 1] in escapes:
            out.append(escapes[value[i + 1]])
            i += 2
        else:
            out.append(value[i])
            i += 1
    return "".join(out)


def split_exec(value):
    """The Exec value as arguments: quoted arguments with \\" \\` \\$ \\\\ inside, %% for %."""
    arguments, current, quoted, started, i = [], [], False, False, 0
    while i < len(value):
        c = value[i]
        if quoted:
            if c == "\\" and i + 1 < len(value) and value[i + 1] in '"`$\\':
                current.append(value[i + 1])
                i += 1
            elif c == '"':
                quoted = False
            else:
                current.append(c)
        elif c == '"':
            quoted, started = True, True
        elif c == " ":
            if started:
                arguments.append("".join(current))
            current, started = [], False
        else:
            current.append(c)
            started = True
        i += 1
    if quoted:
        sys.exit(f"unterminated quote in Exec: {value}")
    if started:
        arguments.append("".join(current))
    fields = [a for a in arguments if a.startswith("%") and a != "%%"]
    if fields:
        sys.exit(f"Exec has field codes this check does not fill in: {fields}")
    return [a.replace("%%", "%") for a in arguments]


def read_entry(path):
    entry, section = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                section = line
            elif section == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                entry[key.strip()] = value.strip()
    return entry


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("entry")
    parser.add_argument("--root", default="")
    parser.add_argument("--env", action="append", default=[])
    options = parser.parse_args()

    entry = read_entry(options.entry)
    for key in ("Exec", "Path"):
        if key not in entry:
            sys.exit(f"{options.entry} has no {key}")
    command = split_exec(unescape_string(entry["Exec"]))
    path = unescape_string(entry["Path"])
    if not os.path.isabs(command[0]) or not os.path.isabs(path):
        sys.exit(f"Exec {command[0]} and Path {path} must be absolute")
    program = options.root + command[0]
    directory = options.root + path
    print(f"Exec={command} Path={path}")
    if not os.path.isdir(directory):
        sys.exit(f"the entry's Path does not exist: {directory}")

    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env.pop("LD_LIBRARY_PATH", None)
    for assignment in options.env:
        name, value = assignment.split("=", 1)
        env[name] = value
    started = subprocess.Popen([program, *command[1:]], executable=program, cwd=directory, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
    try:
        out, _ = started.communicate(timeout=GRACE_SECONDS)
        sys.exit(f"{program} ended at once with status {started.returncode}:\n"
                 f"{out.decode(errors='replace')}")
    except subprocess.TimeoutExpired:
        started.kill()
        started.communicate()
    print(f"{program} is up in {directory}")


if __name__ == "__main__":
    main()

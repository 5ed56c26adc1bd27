#!/usr/bin/env python3
"""Checks the installed manual pages against the installed programs: every program in BINDIR has
its page in MANDIR/man1 (compressed as packages ship them), the page renders without a warning
from man, and kvectl's page holds every command its --help lists, with that command's own help.

    check_man_pages.py BINDIR MANDIR [--env NAME=VALUE]...
"""
import argparse
import gzip
import os
import re
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bindir")
    parser.add_argument("mandir")
    parser.add_argument("--env", action="append", default=[])
    options = parser.parse_args()
    env = dict(os.environ, LC_ALL="C.UTF-8", QT_QPA_PLATFORM="offscreen")
    for assignment in options.env:
        name, value = assignment.split("=", 1)
        env[name] = value

    failures = []
    programs = sorted(os.listdir(options.bindir))
    pages = {}
    for program in programs:
        page = os.path.join(options.mandir, "man1", program + ".1.gz")
        if not os.path.isfile(page):
            failures.append(f"{program} has no manual page ({page})")
            continue
        with open(page, "rb") as raw:
            header = raw.read(10)
        # gzip header: no file name (flags), best compression (extra flags 2).
        if header[3] & 0x08 or header[8] != 2:
            failures.append(f"{page} is not compressed as packages are (gzip -9n)")
        pages[program] = gzip.open(page).read().decode("utf-8")
        rendered = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", page],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                  env=dict(env, MANWIDTH="80"))
        if rendered.returncode != 0 or rendered.stderr.strip():
            failures.append(f"man warns about {page}: {rendered.stderr.decode(errors='replace')}")

    if "kvectl" in pages:
        kvectl = os.path.join(options.bindir, "kvectl")
        listed = subprocess.run([kvectl, "--help"], stdout=subprocess.PIPE, env=env, check=True)
        help_text = listed.stdout.decode("utf-8")
        block = re.search(r"\n[A-Za-z ]*[Cc]ommands:\n(.*?)(\n\S|\n\n|$)", help_text, re.S)
        commands = re.findall(r"^  ([a-z][a-z0-9-]*)", block.group(1), re.M) if block else []
        if not commands:
            failures.append(f"no commands found in kvectl --help:\n{help_text}")
        page = pages["kvectl"].replace("\\-", "-")
        for command in commands:
            usage = subprocess.run([kvectl, command, "--help"], stdout=subprocess.PIPE, env=env)
            first = usage.stdout.decode("utf-8").splitlines()[0] if usage.stdout else ""
            if f".SS {command}\n" not in page:
                failures.append(f"kvectl's page has no section for the command {command}")
            if not first or first not in page:
                failures.append(f"kvectl's page lacks the usage of {command}: {first!r}")
        print(f"kvectl commands in the page: {', '.join(commands)}")

    if failures:
        sys.exit("\n".join(failures))
    print(f"manual pages of {', '.join(programs)}: fine")


if __name__ == "__main__":
    main()

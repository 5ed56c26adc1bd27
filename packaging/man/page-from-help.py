#!/usr/bin/env python3
"""Writes a program's manual page from its own --help, so that the page cannot drift from it.

The help text is taken as it stands, in preformatted blocks: the page only adds the NAME line
and, for a program with commands, one section per command with that command's own --help. The
commands are the first words of the lines indented by two spaces under the help's "Commands:"
heading; how the rest of the help is laid out does not matter.

    page-from-help.py --program BUILT_PROGRAM --name NAME --summary TEXT --version TEXT
                [--commands] [--include FILE] --output PAGE[.gz]
"""
import argparse
import gzip
import re
import subprocess
import sys


def run_help(program, name, *arguments):
    """The program's help text (standard output, status 0), or the reason why not. The program
    runs under its installed name, which its usage line shows."""
    result = subprocess.run([name, *arguments, "--help"], executable=program, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=60,
                            env={"QT_QPA_PLATFORM": "offscreen", "LC_ALL": "C.UTF-8",
                                 "PATH": "/usr/bin:/bin"})
    if result.returncode != 0 or not result.stdout.strip():
        sys.exit(f"page-from-help: '{program} {' '.join(arguments)} --help' gave status "
                 f"{result.returncode}: {result.stderr.decode(errors='replace').strip()}")
    return result.stdout.decode("utf-8")


def command_names(help_text):
    """The command names listed under the help's commands heading, in their order."""
    names, inside = [], False
    for line in help_text.splitlines():
        if re.fullmatch(r"[A-Za-z ]*[Cc]ommands:\s*", line):
            inside = True
            continue
        if not inside:
            continue
        if not line.strip() or not line.startswith(" "):
            if names:
                break
            continue
        match = re.match(r"  ([a-z][a-z0-9-]*)(\s|$)", line)
        if match and match.group(1) not in names:
            names.append(match.group(1))
    return names


def roff_text(text):
    """Plain text as roff source: backslashes and hyphens escaped, no line read as a request."""
    out = []
    for line in text.rstrip("\n").splitlines():
        line = line.replace("\\", "\\e").replace("-", "\\-")
        if line.startswith((".", "'")):
            line = "\\&" + line
        out.append(line if line.strip() else "")
    return "\n".join(out)


def preformatted(text):
    return ".nf\n" + roff_text(text) + "\n.fi\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--summary", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--commands", action="store_true")
    parser.add_argument("--include")
    parser.add_argument("--output", required=True)
    options = parser.parse_args()

    help_text = run_help(options.program, options.name)
    page = [
        f'.TH {options.name.upper()} 1 "" "KVEdevice {options.version}" "User Commands"',
        ".SH NAME",
        f"{options.name} \\- {roff_text(options.summary)}",
        ".SH SYNOPSIS AND OPTIONS",
        preformatted(help_text).rstrip("\n"),
    ]
    if options.commands:
        names = command_names(help_text)
        if not names:
            sys.exit(f"page-from-help: no commands found in the help of {options.program}")
        page.append(".SH COMMANDS")
        for name in names:
            page.append(f".SS {roff_text(name)}")
            page.append(preformatted(run_help(options.program, options.name, name)).rstrip("\n"))
    if options.include:
        with open(options.include, encoding="utf-8") as include:
            page.append(include.read().rstrip("\n"))
    text = ("\n".join(page) + "\n").encode("utf-8")
    if options.output.endswith(".gz"):
        # As packages ship them: best compression, no name or time in the header.
        with open(options.output, "wb") as raw, \
                gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9, mtime=0) as out:
            out.write(text)
    else:
        with open(options.output, "wb") as out:
            out.write(text)


if __name__ == "__main__":
    main()

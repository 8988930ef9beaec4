#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs every '$ vexlorn FILE BASE' transcript in the README against the built program, in
the fixtures folder, and checks that it prints what the README shows. A transcript that
leaves out the banner is compared with the dump alone; the version in a banner it shows
may be an earlier one.

usage: readme_transcripts.py PROGRAM README FIXTURES
"""

import os
import re
import subprocess
import sys

VERSION = re.compile(r"^vexlorn \d+\.\d+\.\d+ - ")


def transcripts(readme):
    """(arguments, expected lines) for each indented '$ vexlorn' block."""
    found = []
    lines = open(readme, encoding="utf-8").read().split("\n")
    for at, line in enumerate(lines):
        match = re.fullmatch(r"    \$ vexlorn (.*)", line)
        if not match:
            continue
        expected = []
        for following in lines[at + 1:]:
            if not following.startswith("    ") or following.startswith("    $ "):
                break
            expected.append(following[4:])
        found.append((match.group(1).split(), expected))
    return found


def main():
    program, readme, fixtures = (os.path.abspath(path) for path in sys.argv[1:4])
    cases = transcripts(readme)
    failures = 0
    for args, expected in cases:
        run = subprocess.run([program] + args, cwd=fixtures, stdout=subprocess.PIPE,
                             stdin=subprocess.DEVNULL, check=False)
        actual = run.stdout.decode("ascii").split("\n")
        if actual and actual[-1] == "":
            actual.pop()
        if not (expected and VERSION.match(expected[0])):
            actual = actual[2:]  # this transcript leaves out the banner
        normalise = [VERSION.sub("vexlorn VERSION - ", line) for line in actual]
        if normalise != [VERSION.sub("vexlorn VERSION - ", line) for line in expected]:
            failures += 1
            print(f"vexlorn {' '.join(args)}: the README shows\n  " + "\n  ".join(expected)
                  + "\nbut the program prints\n  " + "\n  ".join(actual))
    print(f"{len(cases) - failures} passed, {failures} failed")
    return 1 if failures or not cases else 0


if __name__ == "__main__":
    sys.exit(main())

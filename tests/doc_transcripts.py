#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs every transcript in a document against the built programs and checks that each
command prints what the document shows and ends with the status it shows.

A transcript is a block of lines that start with "$ " and the output that follows each: the
indented blocks of a Markdown file, the .EX blocks of a manual page. Each command runs in
bash, in a scratch copy of the fixtures folder, with the build's programs first on the PATH
and standard error shown with standard output, as on a terminal. A command's status must be
0 unless the next command is "echo $?", which shows it. A vexlorn run whose shown output
leaves out the banner is compared with its dump alone; a banner shown may name an earlier
version.

usage: doc_transcripts.py BUILD_DIR FIXTURES DOCUMENT
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

VERSION = re.compile(r"^vexlorn \d+\.\d+\.\d+ - ")


def markdown_blocks(text):
    """The indented blocks of a Markdown text, as lists of lines without the indent."""
    blocks, block = [], []
    for line in text.split("\n"):
        if line.startswith("    "):
            block.append(line[4:])
        elif block and line.strip() == "":
            block.append("")
        else:
            if block:
                blocks.append(block)
            block = []
    if block:
        blocks.append(block)
    return blocks


def man_blocks(text):
    """The .EX ... .EE blocks of a manual page, with groff's escapes read back."""
    blocks = re.findall(r"^\.EX\n(.*?)^\.EE$", text, flags=re.S | re.M)
    return [block.replace("\\-", "-").replace("\\e", "\\").rstrip("\n").split("\n")
            for block in blocks]


def transcripts(lines):
    """(command, expected lines) for each "$ " line of a block."""
    found = []
    for line in lines:
        if line.startswith("$ "):
            found.append((line[2:], []))
        elif found:
            found[-1][1].append(line)
    for _, expected in found:
        while expected and expected[-1] == "":
            expected.pop()
    return found


def normalised(lines):
    return [VERSION.sub("vexlorn VERSION - ", line) for line in lines]


def check(runs, folder, path_env):
    failures = []
    for index, (command, expected) in enumerate(runs):
        if command == "echo $?":
            continue
        run = subprocess.run(["bash", "-c", command], cwd=folder, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                             env=dict(os.environ, PATH=path_env), check=False)
        actual = run.stdout.decode("utf-8", "replace").split("\n")
        if actual and actual[-1] == "":
            actual.pop()
        leaves_out_banner = (command.startswith("vexlorn ") and ">" not in command
                             and not (expected and VERSION.match(expected[0])))
        if leaves_out_banner:
            actual = actual[2:]
        if normalised(actual) != normalised(expected):
            failures.append(f"$ {command}\nthe document shows\n  " + "\n  ".join(expected)
                            + "\nbut it prints\n  " + "\n  ".join(actual))
        following = runs[index + 1] if index + 1 < len(runs) else None
        shown_status = 0
        if following and following[0] == "echo $?":
            shown_status = int(following[1][0]) if following[1] else -1
        if run.returncode != shown_status:
            failures.append(f"$ {command}\nends with status {run.returncode}, the document "
                            f"shows {shown_status}")
    return failures


def main():
    build_dir, fixtures, document = (os.path.abspath(path) for path in sys.argv[1:4])
    text = open(document, encoding="utf-8").read()
    blocks = man_blocks(text) if re.search(r"\.\d$", document) else markdown_blocks(text)
    path_env = build_dir + os.pathsep + os.environ.get("PATH", "")
    count, failures = 0, []
    for block in blocks:
        runs = transcripts(block)
        if not runs:
            continue
        count += len([run for run in runs if run[0] != "echo $?"])
        with tempfile.TemporaryDirectory(prefix="vexlorn-transcript-") as scratch:
            folder = os.path.join(scratch, "fixtures")
            shutil.copytree(fixtures, folder)
            failures += check(runs, folder, path_env)
    for failure in failures:
        print(failure + "\n")
    print(f"{os.path.basename(document)}: {count} commands, {len(failures)} failures")
    return 1 if failures or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())

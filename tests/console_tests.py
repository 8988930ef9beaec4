#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""vexlorn.exe on a Windows console, as a user there sees it.

Wine gives a program whose standard output is a pseudo-terminal a console of its own, and
wraps every console write it renders in ESC[?25l ... ESC[?25h, so counting ESC[?25l counts
console writes. pyte plays the terminal, so that the tests read the screen's text rather
than the cursor moves Wine sends for blanks.

VEXLORN_PROGRAM names vexlorn.exe, VEXLORN_RESTORE_PROGRAM vexlorn-restore.exe and
VEXLORN_LAUNCHER the words that start them (Wine).
Run one case with: console_tests.py ConsoleTests.test_NAME; --list names every case.
"""

import os
import re
import select
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import pyte

PROGRAM = os.environ.get("VEXLORN_PROGRAM", "")
RESTORE_PROGRAM = os.environ.get("VEXLORN_RESTORE_PROGRAM", "")
LAUNCHER = os.environ.get("VEXLORN_LAUNCHER", "wine").split()
WRITE_MARK = b"\x1b[?25l"
# Wine's first start in a new prefix takes seconds; no case waits longer than this.
PATIENCE_SECONDS = 120
UNICODE_NAMES = ["файл.bin", "ελληνικά.bin", "日本語のファイル.bin", "emoji 😀.bin",
                 "Ünïcödé ñame.bin"]


def console_command(args, program=None):
    """The program on a pseudo-terminal of its own; script -e passes its status on."""
    words = LAUNCHER + [program or PROGRAM] + list(args)
    return ["script", "-q", "-e", "-c", shlex.join(words), "/dev/null"]


def on_console(args, cwd, program=None, env=None):
    result = subprocess.run(console_command(args, program), cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, timeout=PATIENCE_SECONDS, check=False,
                            env=env)
    return result.stdout, result.returncode


def to_file(args, cwd):
    result = subprocess.run(LAUNCHER + [PROGRAM] + list(args), cwd=cwd,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            timeout=PATIENCE_SECONDS, check=False)
    return result.stdout, result.returncode


def read_until(case, stream, shown, done, what):
    """Reads the stream onto shown until done(shown) holds; fails the case if the program
    ends, or PATIENCE_SECONDS pass, first. Returns what was read, shown included."""
    deadline = time.monotonic() + PATIENCE_SECONDS
    while not done(shown):
        left = deadline - time.monotonic()
        case.assertGreater(left, 0, f"{what} never showed: {shown!r}")
        ready, _, _ = select.select([stream], [], [], left)
        chunk = os.read(stream.fileno(), 4096) if ready else b""
        # The program ended, or gave up its output, without showing it.
        case.assertTrue(chunk, f"{what} never showed: {shown!r}")
        shown += chunk
    return shown


def screen_lines(capture, rows):
    """The text a terminal of `rows` lines shows after the capture, trailing blanks cut."""
    screen = pyte.Screen(200, rows)
    pyte.ByteStream(screen).feed(capture)
    lines = [line.rstrip() for line in screen.display]
    while lines and not lines[-1]:
        lines.pop()
    return lines


class ConsoleTests(unittest.TestCase):
    def setUp(self):
        self.assertTrue(PROGRAM, "set VEXLORN_PROGRAM to vexlorn.exe")
        self.folder = tempfile.TemporaryDirectory(prefix="vexlorn-console-")
        self.addCleanup(self.folder.cleanup)

    def write(self, name, data):
        with open(os.path.join(self.folder.name, name), "wb") as out:
            out.write(data)

    def test_a_fast_file_reaches_the_console_in_a_few_large_writes(self):
        self.write("lines.bin", bytes((i * 37 + 11) & 0xFF for i in range(16 * 1024)))
        capture, status = on_console(["lines.bin", "16"], self.folder.name)
        self.assertEqual(status, 0)
        # 1,024 lines of 74 characters go out as the buffer fills, not one write a line;
        # the runtime's text mode writes a console in pieces of about 1 KiB.
        writes = capture.count(WRITE_MARK)
        self.assertGreater(writes, 0)
        self.assertLessEqual(writes, 200)
        # The console shows exactly what a file gets.
        text, _ = to_file(["lines.bin", "16"], self.folder.name)
        expected = text.decode("ascii").replace("\r\n", "\n").rstrip("\n").split("\n")
        self.assertEqual(screen_lines(capture, len(expected) + 2), expected)

    def test_bits_arrive_in_a_few_large_writes(self):
        self.write("bits.bin", bytes(range(256)) * 16)
        capture, status = on_console(["bits.bin", "2"], self.folder.name)
        self.assertEqual(status, 0)
        self.assertLessEqual(capture.count(WRITE_MARK), 200)
        # The console wraps the one long line at its width.
        screen = "".join(screen_lines(capture, 1000)[2:])
        self.assertEqual(screen, "".join(f"{value:08b}" for value in range(256)) * 16)

    def test_what_has_been_read_shows_before_the_source_ends(self):
        fifo = os.path.join(self.folder.name, "slow-source")
        os.mkfifo(fifo)
        # Held open for writing from the start: Wine reads a FIFO without a writer as empty.
        writer = os.open(fifo, os.O_RDWR)
        self.addCleanup(os.close, writer)
        child = subprocess.Popen(console_command(["slow-source", "16"]), cwd=self.folder.name,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        self.addCleanup(child.kill)
        data = bytes((i * 37 + 11) & 0xFF for i in range(160))
        os.write(writer, data)
        self.write("ten-lines.bin", data)
        text, _ = to_file(["ten-lines.bin", "16"], self.folder.name)
        ten_lines = text.decode("ascii").replace("\r\n", "\n").split("\n")[2:12]
        read_until(self, child.stdout, b"",
                   lambda capture: screen_lines(capture, 20)[2:12] == ten_lines, "the ten lines")
        self.assertIsNone(child.poll(), "the program ended before its source did")

    def test_a_slow_source_shows_through_a_pipe_as_it_comes(self):
        # Not a console: standard output is a pipe, which gets the engine's binary writes
        # with CR LF line ends, before each read that waits for the source.
        fifo = os.path.join(self.folder.name, "slow-source")
        os.mkfifo(fifo)
        writer = os.open(fifo, os.O_RDWR)  # Wine reads a FIFO without a writer as empty
        self.addCleanup(os.close, writer)
        child = subprocess.Popen(LAUNCHER + [PROGRAM, "slow-source", "16"], cwd=self.folder.name,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        self.addCleanup(child.kill)
        shown = b""
        for piece in (b"AB", b"CD"):
            os.write(writer, piece)
            cells = piece.hex(" ").upper().encode()
            shown = read_until(self, child.stdout, shown, lambda text: cells in text, repr(piece))
        self.assertIsNone(child.poll(), "the program ended before its source did")
        self.assertTrue(shown.startswith(b"vexlorn "), shown)
        self.assertIn(b"\r\n000000  41 42 43 44", shown)

    def test_names_outside_the_ansi_code_page_open(self):
        for name in UNICODE_NAMES:
            with self.subTest(name=name):
                self.write(name, b"abc")
                capture, status = on_console([name, "16"], self.folder.name)
                self.assertEqual(status, 0)
                self.assertIn("000000  61 62 63", "\n".join(screen_lines(capture, 10)))

    def test_a_missing_name_shows_as_typed(self):
        # Wine's console renders a character outside the BMP as two U+FFFD (the program
        # hands it the right UTF-16 pair), so the emoji is left to the opening test.
        for name in [name for name in UNICODE_NAMES if max(map(ord, name)) < 0x10000]:
            with self.subTest(name=name):
                capture, status = on_console(["missing " + name, "16"], self.folder.name)
                self.assertEqual(status, 1)
                self.assertEqual(screen_lines(capture, 10)[-1], "Error opening missing " + name)

    def test_a_restore_message_shows_the_name_as_typed(self):
        # vexlorn-restore names its dump as vexlorn.exe names its file.
        self.assertTrue(RESTORE_PROGRAM, "set VEXLORN_RESTORE_PROGRAM to vexlorn-restore.exe")
        for name in [name for name in UNICODE_NAMES if max(map(ord, name)) < 0x10000]:
            with self.subTest(name=name):
                self.write(name, b"000000  4G\n")
                capture, status = on_console([name, "16"], self.folder.name, RESTORE_PROGRAM)
                self.assertEqual(status, 1)
                self.assertEqual(screen_lines(capture, 10)[-1],
                                 name + ':1:9: cell "4G" is not a base-16 byte')

    def test_a_reason_from_windows_shows_in_the_users_language(self):
        # A Windows that speaks Russian (code page 1251): the reason it gives for a failure
        # shows on the console as the words a redirected message holds in that code page,
        # not as those bytes taken for Latin-1. Wine takes the language from the locale's
        # name, which glibc must know: a copy of C.UTF-8 under that name does.
        self.assertTrue(RESTORE_PROGRAM, "set VEXLORN_RESTORE_PROGRAM to vexlorn-restore.exe")
        c_utf8 = "/usr/lib/locale/C.utf8"
        if not os.path.isdir(c_utf8):
            self.skipTest("needs glibc's C.UTF-8 locale in " + c_utf8)
        locales = tempfile.TemporaryDirectory(prefix="vexlorn-locales-")
        self.addCleanup(locales.cleanup)
        shutil.copytree(c_utf8, os.path.join(locales.name, "ru_RU.UTF-8"))
        env = dict(os.environ, LOCPATH=locales.name, LC_ALL="ru_RU.UTF-8")
        self.write("dump.txt", b"000000  41" + b" " * 46 + b"A\n")
        args = ["-o", "C:\\no such folder\\out.bin", "dump.txt"]
        capture, status = on_console(args, self.folder.name, RESTORE_PROGRAM, env)
        self.assertEqual(status, 2)
        shown = "".join(screen_lines(capture, 10))  # the console's own lines wrap it
        redirected = subprocess.run(LAUNCHER + [RESTORE_PROGRAM] + args, cwd=self.folder.name,
                                    env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                    timeout=PATIENCE_SECONDS, check=False)
        self.assertIn(redirected.stderr.decode("cp1251").rstrip("\r\n"), shown)
        self.assertRegex(shown, "[А-Яа-я]")

    def test_the_executables_say_what_they_are(self):
        version = os.environ.get("VEXLORN_VERSION", "")
        self.assertTrue(version)
        for path, name in ((PROGRAM, "vexlorn.exe"), (RESTORE_PROGRAM, "vexlorn-restore.exe")):
            with self.subTest(name=name), open(path, "rb") as exe:
                image = exe.read()
                for key in ("ProductName", "FileDescription", "FileVersion", "ProductVersion",
                            "OriginalFilename"):
                    self.assertIn(key.encode("utf-16-le"), image, key)
                self.assertIn(name.encode("utf-16-le"), image)
                # The value follows its key's terminator after at most one unit of padding.
                value = re.escape("ProductVersion\0".encode("utf-16-le")) + b"(?:\0\0)?" + \
                    re.escape(version.encode("utf-16-le"))
                self.assertRegex(image, value)
                for setting in (b'level="asInvoker"', b"<longPathAware",
                                b">true</longPathAware>",
                                b"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"):
                    self.assertIn(setting, image)


def list_cases():
    """Every case's name, for the build to register one test each."""
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(ConsoleTests)
    for case in suite:
        print(case.id().split(".", 1)[1])


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        list_cases()
    else:
        unittest.main()

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The vim plugin in a real vim, headless: a file dumped, edited and written back.

usage: vim_plugin_tests.py VEXLORN VEXLORN_RESTORE VEXLORN_SLICE PLUGIN [unittest options]"""

import os
import random
import subprocess
import sys
import tempfile
import unittest

VEXLORN, RESTORE, SLICE, PLUGIN = (os.path.abspath(path) for path in sys.argv[1:5])
del sys.argv[1:5]


def vim_words(path, commands, messages, binary=True, programs=(VEXLORN, RESTORE, SLICE)):
    words = ["vim", "-u", "NONE", "-i", "NONE", "-N", "-es"] + (["-b"] if binary else []) + [
        "--cmd", f"let g:vexlorn_program = '{programs[0]}'",
        "--cmd", f"let g:vexlorn_restore_program = '{programs[1]}'",
        "--cmd", f"let g:vexlorn_slice_program = '{programs[2]}'",
        "-c", f"source {PLUGIN}", "-c", f"redir! > {messages}"]
    for command in commands + ["redir END", "qa!"]:
        words += ["-c", command]
    return words + ([path] if path else [])


def run_vim(path, commands, binary=True, programs=(VEXLORN, RESTORE, SLICE), prefix=()):
    """vim on path (as bytes unless binary is false), the plugin sourced, then each Ex
    command; its messages."""
    messages = (path or tempfile.mktemp()) + ".messages"
    words = list(prefix) + vim_words(path, commands, messages, binary, programs)
    subprocess.run(words, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=120, check=False)
    with open(messages, encoding="utf-8", errors="replace") as text:
        said = text.read()
    os.remove(messages)
    return said


def files_of_every_kind():
    random.seed(20261224)
    for length in (0, 1, 15, 16, 17, 3000):
        body = bytes(random.randrange(256) for _ in range(length))
        yield f"{length} bytes", body
        if length > 0:  # the same with and without a final newline
            yield f"{length} bytes, then a newline", body[:-1] + b"\n"
            yield f"{length} bytes, no final newline", body[:-1] + (b"x" if body[-1] == 10 else body[-1:])


class VimPluginTests(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="vexlorn-vim-")
        self.addCleanup(self.folder.cleanup)

    def file_with(self, data):
        path = os.path.join(self.folder.name, "file.bin")
        with open(path, "wb") as out:
            out.write(data)
        return path

    def bytes_of(self, path):
        with open(path, "rb") as data:
            return data.read()

    def test_a_dump_written_back_leaves_the_file_as_it_was(self):
        for kind, data in files_of_every_kind():
            for base in ("2", "8", "10", "16"):
                with self.subTest(file=kind, base=base):
                    path = self.file_with(data)
                    run_vim(path, [f"VexlornDump {base}", "w"])
                    self.assertEqual(self.bytes_of(path), data)

    def test_a_dump_restored_in_the_buffer_is_the_bytes_again(self):
        for kind, data in files_of_every_kind():
            with self.subTest(file=kind):
                path = self.file_with(data)
                run_vim(path, ["VexlornDump 16", "VexlornRestore", "w"])
                self.assertEqual(self.bytes_of(path), data)

    def test_an_edited_cell_is_written_and_its_character_said(self):
        data = bytes(range(40))
        path = self.file_with(data)
        messages = run_vim(path, ["VexlornDump 16", r"3s/^000000  00/000000  41/", "w"])
        self.assertEqual(self.bytes_of(path), b"A" + data[1:])
        self.assertIn("3:58: the character column disagrees with its cells on 1 line", messages)

    def test_a_refused_edit_changes_nothing_on_disk(self):
        data = bytes(range(40))
        path = self.file_with(data)
        before = os.stat(path).st_mtime_ns
        messages = run_vim(path, ["VexlornDump 16", r"4s/^000010  10/000010  ZZ/", "w",
                                  r"echo 'cursor' line('.') col('.')",
                                  "echo 'quickfix' len(getqflist())"])
        self.assertEqual(self.bytes_of(path), data)
        self.assertEqual(os.stat(path).st_mtime_ns, before)
        self.assertIn('4:9: cell "ZZ" is not a base-16 byte', messages)
        self.assertIn("cursor 4 9", messages)
        self.assertIn("quickfix 1", messages)

    def test_a_refused_restore_leaves_the_buffer_a_dump(self):
        data = b"Hello, world!\n"
        path = self.file_with(data)
        messages = run_vim(path, ["VexlornDump 8", "3s/110/910/", "VexlornRestore",
                                  "echo 'lines' line('$')"])
        self.assertIn('cell "910" is not a base-8 byte', messages)
        self.assertIn("lines 3", messages)  # the banner and the dump's line
        self.assertEqual(self.bytes_of(path), data)

    def test_the_last_byte_edited_and_restored_in_the_buffer_is_written(self):
        path = self.file_with(b"abc\n")
        run_vim(path, ["VexlornDump 16", r"3s/^000000  61 62 63 0A/000000  61 62 63 41/",
                       "VexlornRestore", "w"])
        self.assertEqual(self.bytes_of(path), b"abcA")

    def test_an_edit_made_before_the_dump_is_dumped(self):
        path = self.file_with(b"abc\n")
        run_vim(path, ["s/b/X/", "VexlornDump 16", "w"])
        self.assertEqual(self.bytes_of(path), b"aXc\n")

    def test_the_closing_newline_is_the_dumps_whatever_eol_says(self):
        data = bytes(range(32))  # two whole lines: the closing newline is a line of its own
        path = self.file_with(data)
        run_vim(path, ["VexlornDump 16", "3s/00 01/41 01/", "setlocal noeol", "w"])
        self.assertEqual(self.bytes_of(path), b"A" + data[1:])
        messages = run_vim(path, ["VexlornDump 16", "$delete", "setlocal eol", "w"])
        self.assertIn("or the closing newline", messages)
        self.assertEqual(self.bytes_of(path), b"A" + data[1:])

    def test_a_buffer_without_a_name_never_writes_its_dump(self):
        out = os.path.join(self.folder.name, "out.bin")
        messages = run_vim("", ["call setline(1, 'abc')", "VexlornDump 16", f"w {out}"])
        self.assertIn("has no file name", messages)
        self.assertEqual(self.bytes_of(out), b"abc\n")

    def test_unedited_bytes_keep_the_files_encoding(self):
        # A file read as text, its second line edited (s to S) before the dump: every other
        # byte is what :w would have written.
        cases = [
            ("latin1", "set fileencodings=latin1", b"caf\xe9\nsecond\n", b"caf\xe9\nSecond\n"),
            ("a byte-order mark", "set fileencodings=ucs-bom,utf-8",
             b"\xef\xbb\xbfone\nsecond\n", b"\xef\xbb\xbfone\nSecond\n"),
            ("UTF-16LE", "set fileencodings=ucs-bom", b"\xff\xfeo\x00\n\x00s\x00\n\x00",
             b"\xff\xfeo\x00\n\x00S\x00\n\x00"),
            ("CR LF", "set fileformats=dos", b"one\r\nsecond\r\n", b"one\r\nSecond\r\n"),
        ]
        for kind, setting, data, edited in cases:
            with self.subTest(file=kind):
                path = self.file_with(data)
                run_vim(path, ["set encoding=utf-8", setting, "e!", "2s/s/S/", "VexlornDump 16",
                               "w"], binary=False)
                self.assertEqual(self.bytes_of(path), edited)

    def test_a_buffer_that_cannot_be_written_as_bytes_is_not_dumped(self):
        path = self.file_with(b"caf\xe9\n")
        messages = run_vim(path, ["set encoding=utf-8 fileencodings=latin1", "e!",
                                  "call setline(1, 'price: \u20ac')", "VexlornDump 16",
                                  "echo 'lines' line('$')"], binary=False)
        self.assertIn("cannot be written as its bytes", messages)
        self.assertIn("lines 1", messages)

    def test_a_dump_undone_or_read_again_is_text(self):
        path = self.file_with(b"text\n")
        run_vim(path, ["VexlornDump 16", "e!", "s/t/T/", "w"])
        self.assertEqual(self.bytes_of(path), b"Text\n")
        path = self.file_with(b"text\n")
        messages = run_vim(path, ["VexlornDump 16", "undo", "s/x/X/", "VexlornDump 16", "w"])
        self.assertNotIn("a dump already", messages)
        self.assertEqual(self.bytes_of(path), b"teXt\n")

    def test_a_write_to_another_file_leaves_the_buffer_modified(self):
        path = self.file_with(b"Hi!")
        other = os.path.join(self.folder.name, "other.bin")
        messages = run_vim(path, ["VexlornDump 16", "3s/^000000  48/000000  68/", f"w {other}",
                                  "echo 'modified' &modified"])
        self.assertEqual(self.bytes_of(other), b"hi!")
        self.assertEqual(self.bytes_of(path), b"Hi!")
        self.assertIn("modified 1", messages)
        self.assertIn("3 bytes written", messages)

    def test_messages_name_the_program_once_and_offer_only_what_it_can_pass(self):
        data = bytes(range(40))
        path = self.file_with(data)
        messages = run_vim(path, ["VexlornDump 16", r"3s/^000000  00/000000  41/", "w"])
        self.assertIn("vexlorn-restore: 3:58: the character column disagrees", messages)
        self.assertNotIn("::", messages)
        messages = run_vim(path, ["VexlornDump 16", "4delete", "w"])
        self.assertIn("expected the offset 000010", messages)
        self.assertNotIn("--loose", messages)

    def test_programs_that_end_lines_with_cr_lf_leave_no_cr(self):
        wrapper = os.path.join(self.folder.name, "crlf-vexlorn")
        with open(wrapper, "w") as script:
            script.write(f"#!/bin/sh\n'{VEXLORN}' \"$@\" | sed 's/$/\\r/'\n")
        os.chmod(wrapper, 0o755)
        data = bytes(range(40))
        path = self.file_with(data)
        messages = run_vim(path, ["VexlornDump 16", r"echo 'crs' search('\r', 'nw')",
                                  r"3s/^000000  00/000000  41/", "w"],
                           programs=(wrapper, RESTORE, SLICE))
        self.assertIn("crs 0", messages)
        self.assertEqual(self.bytes_of(path), b"A" + data[1:])

    def test_a_slice_of_a_big_file_patches_one_byte_in_little_memory(self):
        size = 64 << 20
        path = os.path.join(self.folder.name, "big.bin")
        with open(path, "wb") as out:
            out.truncate(size)
        time = ["/usr/bin/time", "-f", "%M"]

        def peak_kib(commands):
            result = subprocess.run(time + vim_words(path, commands, path + ".messages"),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, timeout=120, check=False, text=True)
            return int(result.stderr.strip().splitlines()[-1])

        alone = peak_kib([])
        sliced = peak_kib(["VexlornSlice 1048576 64", "2s/^100010  00/100010  5A/", "w"])
        with open(path, "rb") as data:
            data.seek((1 << 20) + 16)
            self.assertEqual(data.read(2), b"Z\x00")
            data.seek(0)
            changed = sum(1 for block in iter(lambda: data.read(1 << 20), b"")
                          for _ in [0] if block.count(0) != len(block))
        self.assertEqual(changed, 1)
        self.assertLessEqual(sliced - alone, 20 << 10, f"{alone} KiB alone, {sliced} KiB sliced")


if __name__ == "__main__":
    unittest.main()

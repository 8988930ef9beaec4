#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The vim plugin in a real vim, headless: a file dumped, edited and written back.

usage: vim_plugin_tests.py VEXLORN VEXLORN_RESTORE PLUGIN [unittest options]"""

import os
import random
import subprocess
import sys
import tempfile
import unittest

VEXLORN, RESTORE, PLUGIN = (os.path.abspath(path) for path in sys.argv[1:4])
del sys.argv[1:4]


def run_vim(path, commands):
    """vim on path as bytes, the plugin sourced, then each Ex command; its messages."""
    messages = path + ".messages"
    words = ["vim", "-u", "NONE", "-i", "NONE", "-N", "-es", "-b",
             "--cmd", f"let g:vexlorn_program = '{VEXLORN}'",
             "--cmd", f"let g:vexlorn_restore_program = '{RESTORE}'",
             "-c", f"source {PLUGIN}", "-c", f"redir! > {messages}"]
    for command in commands + ["redir END", "qa!"]:
        words += ["-c", command]
    words.append(path)
    subprocess.run(words, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60, check=False)
    with open(messages, encoding="utf-8", errors="replace") as text:
        return text.read()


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


if __name__ == "__main__":
    unittest.main()

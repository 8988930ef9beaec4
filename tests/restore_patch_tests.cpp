// SPDX-License-Identifier: MIT
// vexlorn-restore --patch, run as a user runs it: the bytes that a fragment's lines show are
// written into the file at their offsets and nothing else changes; a fragment with any
// fault leaves the file exactly as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "expect_text.h"
#include "reference_dump.h"
#include "run_program.h"

#if !defined(_WIN32)
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// A line of a dump in base 16, 8 or 10 with its cell `index` made to show value, its
// character too unless only the cell is to change.
std::string with_byte(std::string line, int base, std::size_t index, unsigned char value,
                      bool character_too = true) {
  // The offset is the first field and two spaces end it, so the first double space marks where the
  // cells begin, however wide the offset is. With a six-digit offset, cells is 8.
  const std::size_t cells = line.find("  ") + 2;
  // A cell is its digits and one space: two digits in base 16, three in base 8 or 10.
  const std::size_t cell = base == 16 ? 3 : 4;
  // The new cell must be as wide as the one it replaces, or all that follows it in the line would
  // shift. The index runs from 0 to 15.
  line.replace(cells + index * cell, cell, reference_cell(value, base));
  if (character_too) {
    // One more space stands between the sixteen cells and the characters. In base 16 with a
    // six-digit offset, the character of cell 0 is at 8 + 48 + 1 = 57, which is column 58 in a
    // message that counts from 1.
    line[cells + 16 * cell + 1 + index] = reference_shown_char(value);
  }
  return line;
}

// The lines that vexlorn-slice shows, as a fragment to edit.
std::vector<std::string> sliced_lines(const std::string& file, int base, std::uint64_t start,
                                      std::uint64_t length) {
  const program_result part =
      run_slice({file, std::to_string(base), std::to_string(start), std::to_string(length)});
  // A failed slice is reported here but does not stop the test, so a caller checks the number of
  // lines before it indexes them.
  EXPECT_EQ(part.status, 0) << part.err;
  return lines_of(part.out);
}

// The offsets and values where two files differ within the ranges [from, to).
std::vector<std::pair<std::uint64_t, int>> differences(
    const std::string& a, const std::string& b,
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
  std::vector<std::pair<std::uint64_t, int>> found;
  std::ifstream first(fs::u8path(a), std::ios::binary);
  std::ifstream second(fs::u8path(b), std::ios::binary);
  for (const auto& [from, to] : ranges) {
    // Each range is held in memory whole, so callers pass short ranges and not the length of a
    // large file.
    std::string x(to - from, '\0');
    std::string y(to - from, '\0');
    first.seekg(static_cast<std::streamoff>(from));
    second.seekg(static_cast<std::streamoff>(from));
    // A range that reaches past the end of either file fails here; otherwise the zeros left in the
    // buffer could pass for bytes that were read.
    EXPECT_TRUE(first.read(x.data(), static_cast<std::streamsize>(x.size())));
    EXPECT_TRUE(second.read(y.data(), static_cast<std::streamsize>(y.size())));
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (x[i] != y[i]) {
        // The value comes from the second file, so the patched file is passed second. The cast
        // keeps a byte such as 0xAA at 170 where a plain char is signed and would give -86.
        found.emplace_back(from + i, static_cast<unsigned char>(y[i]));
      }
    }
  }
  return found;
}

#if !defined(_WIN32)
// The room a file takes on the disk: a write anywhere in a sparse file's holes adds to it.
std::uint64_t blocks_of(const std::string& path) {
  // The word struct is needed, as stat is also the name of the function called below.
  struct stat info {};
  stat(path.c_str(), &info);
  return static_cast<std::uint64_t>(info.st_blocks);
}
#endif

// A sparse file: zeros but for bytes at one place.
void make_sparse(const std::string& path, std::uint64_t size, std::uint64_t at,
                 const std::string& bytes) {
  write_file(path, "");
  // Growing the empty file to the place of the bytes leaves a hole before them, where the file
  // system supports holes.
  fs::resize_file(fs::u8path(path), at);
  // Append mode puts the bytes at the end of the file, which is now exactly the offset asked for.
  std::FILE* file = std::fopen(path.c_str(), "ab");
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  // The file is closed before it grows again: bytes still in the buffer would otherwise be
  // appended after the new end.
  std::fclose(file);
  // The size must be at least the offset plus the length of the bytes, or this would cut them off
  // instead of adding the second hole.
  fs::resize_file(fs::u8path(path), size);
}

TEST(Patch, TwoBytesOfALargeFileFromAFragmentOfThreeLines) {
  const std::uint64_t size = std::uint64_t{2} << 30;
  // The division comes before the mask: 19 GiB / 10 is 2040109465, and clearing the low four bits
  // gives 2040109456. The result is a multiple of 16, as the offset of a dump line must be, and
  // lies about 102 MiB before the end of the file.
  const std::uint64_t marked = (std::uint64_t{19} << 30) / 10 & ~std::uint64_t{15};
  const std::string folder = case_folder("patch-large");
  const std::string image = folder + "/image.bin";
  const std::string original = folder + "/original.bin";
  make_sparse(image, size, marked, bytes_of_length(48));
  // A second file built the same way serves as the reference, so the large file need not be
  // copied.
  make_sparse(original, size, marked, bytes_of_length(48));
#if !defined(_WIN32)
  // Taken before the patch runs. The two bytes to change lie among the 48 already stored, so
  // overwriting them needs no new room.
  const std::uint64_t blocks_before = blocks_of(image);
#endif
  std::vector<std::string> lines = sliced_lines(image, 16, marked, 48);
  // Stops the test here if the slice failed, since lines[1] would otherwise be read out of bounds.
  ASSERT_EQ(lines.size(), 3U);
  // The middle line begins at marked + 16, so its cells 3 and 4 are the bytes at marked + 19 and
  // marked + 20. Both the cells and their characters are changed, because a disagreement between
  // them is refused without --cells-only.
  lines[1] = with_byte(with_byte(lines[1], 16, 3, 0xAA), 16, 4, 'Z');
  const std::string fragment = scratch_file("three-lines.txt", joined(lines));
  // No BASE is given, so the program has to find base 16 from the three lines alone.
  const program_result patch = run_restore({"--patch", image, fragment});
  EXPECT_EQ(patch.status, 0) << patch.err;
  EXPECT_EQ(patch.err, "");
  EXPECT_EQ(patch.out, "");
  const std::vector<std::pair<std::uint64_t, int>> expected = {{marked + 19, 0xAA},
                                                               {marked + 20, 'Z'}};
  // Reading 2 GiB of holes takes seconds; the patched place, both ends and (where the
  // system tells) the room taken show any stray write.
  const std::uint64_t mebibyte = 1 << 20;
  EXPECT_EQ(
      differences(original, image,
                  {{0, mebibyte}, {marked - mebibyte, marked + mebibyte}, {size - mebibyte, size}}),
      expected);
  // The compared ranges stop at the old size, so bytes appended beyond it would show only here.
  EXPECT_EQ(fs::file_size(fs::u8path(image)), size);
#if !defined(_WIN32)
  EXPECT_EQ(blocks_of(image), blocks_before);
#endif
}

// Damaged fragments of a 100-byte file: refused with status 1 and the place, and the file
// keeps every byte and its modification time.
struct refused_fragment {
  const char* kind;
  std::string fragment;
  const char* base;  // "" to let the fragment tell
  // Line and column both count from 1. The damaged cell of the first case begins at index 17 of
  // the third line, hence 3 and 18.
  int line;
  int column;
  const char* says;
};

TEST(Patch, ARefusedFragmentLeavesTheFileAsItWas) {
  const std::string bytes = bytes_of_length(100);
  const std::string file = scratch_file("patched-100.bin", bytes);
  // A hundred bytes make six full lines and a last one of four cells, for the offsets 96 to 99.
  const std::vector<std::string> lines = lines_of(reference_dump(bytes, 16));  // 7 lines, ""
  // Three sound lines with a gap between 000020 and 000060: lines may be left out, so a case built
  // on this text is refused for its one fault and not for the gap.
  const std::string good = lines[1] + lines[2] + lines[6];
  // The columns follow from the layout: cell n begins at column 9 + 3n. A fifth cell in the last
  // line would be byte 100, one past the end, and is reported at 21; blanking the sixteenth cell
  // of a full line gives 54. In the last case, 000010 read in octal is 8, which is no multiple of
  // 16. The UTF-16BE text gives its length of 4 because it holds a zero byte, and its literal is
  // split so that the digit 0 is not taken into the octal escape.
  const refused_fragment cases[] = {
      {"a damaged last line",
       lines[1] + lines[2] + lines[6].substr(0, 17) + "0G" + lines[6].substr(19), "", 3, 18,
       "cell \"0G\" is not a base-16 byte"},
      {"lines out of order", lines[2] + lines[1], "16", 2, 1,
       "expected an offset of 000030 or more (the lines in ascending order), found \"000010\""},
      {"the same line twice", lines[1] + lines[1], "16", 2, 1, "expected an offset of 000020"},
      {"an offset within a line", "000011" + lines[1].substr(6), "16", 1, 1,
       "expected the offset of a line, a multiple of 16, found \"000011\""},
      {"an offset written short", "0010" + lines[1].substr(6), "16", 1, 1,
       "expected the offset 000010, found \"0010\""},
      {"an offset past the end", "000070" + lines[6].substr(6), "16", 1, 1,
       "expected a line within the file's 100 bytes, found the offset \"000070\""},
      {"an offset past the end, BASE told", "000070" + lines[6].substr(6), "", 1, 1,
       "expected a line within the file's 100 bytes, found the offset \"000070\""},
      {"UTF-16BE",
       std::string("\xFE\xFF\0"
                   "0",
                   4) +
           good,
       "16", 1, 1, "expected lines of a vexlorn dump in ASCII or UTF-8, found UTF-16BE text"},
      {"a line of fewer cells not the last",
       lines[1].substr(0, 53) + "  " + lines[1].substr(55, 72 - 55) + "\n", "16", 1, 54,
       "expected 16 cells: only the file's last line has fewer"},
      {"a last line past the end", lines[6].substr(0, 20) + "69" + lines[6].substr(22), "16", 1, 21,
       "a cell past the end of the file's 100 bytes"},
      {"a character changed without its cell", lines[1].substr(0, 57) + "q" + lines[1].substr(58),
       "16", 1, 58, "in the character column for the byte 0x5B"},
      {"a banner", reference_banner(VEXLORN_VERSION) + good, "", 1, 1,
       "found vexlorn's banner: a patch is only the lines to write"},
      {"an empty fragment", "", "16", 1, 1, "expected lines of a dump, found an empty file"},
      {"a whole dump's closing newline", good + "\n", "16", 4, 1,
       "expected the offset of a line in base-16 digits, found a line end"},
      {"line ends that differ", lines[1] + with_crlf(lines[2]), "16", 2, 74,
       "expected an LF line end, as line 1 has, found CR LF"},
      {"the wrong BASE", good, "8", 1, 1, "a multiple of 16, found \"000010\""},
  };
  // Two hours in the past, so that even a rewrite with the same bytes would show as a newer time,
  // however coarse the file system's clock is.
  const auto kept_time = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const refused_fragment& c : cases) {
    SCOPED_TRACE(c.kind);
    fs::last_write_time(fs::u8path(file), kept_time);
    const auto time_before = fs::last_write_time(fs::u8path(file));  // as the system keeps it
    const std::string fragment = scratch_file("refused.txt", c.fragment);
    std::vector<std::string> args = {"--patch", file, fragment};
    // An empty base means that the argument is left out, not that an empty one is passed.
    if (*c.base != '\0') {
      args.push_back(c.base);
    }
    const program_result result = run_restore(args);
    // Status 1 means a fault in the fragment; trouble with the command line, with FILE or with the
    // system gives 2.
    EXPECT_EQ(result.status, 1);
    const std::string place =
        fragment + ":" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": ";
    const std::string err = from_text_output(result.err);
    // The message must begin with the place, so a right column after some other text would not
    // pass.
    EXPECT_EQ(err.substr(0, place.size()), place) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_TRUE(read_file(file) == bytes);
    EXPECT_TRUE(fs::last_write_time(fs::u8path(file)) == time_before);
  }
}

// A fragment saved as Windows tools and editors save text patches as the same text does,
// with BASE given or told.
TEST(Patch, TakesEveryEncodingARestoreTakes) {
  const std::string bytes = bytes_of_length(100);
  std::string patched = bytes;
  // Cell 0 of the second line is byte 16 of the file.
  patched[16] = 'A';
  const std::string line = with_byte(lines_of(reference_dump(bytes, 16))[1], 16, 0, 'A');
  const auto utf16le = [](const std::string& text) {
    // The byte-order mark comes first, then each character with its low byte ahead of a zero byte:
    // 'A' becomes 41 00. This holds for ASCII text only, which is enough for these lines.
    std::string units = "\xFF\xFE";
    for (char c : text) {
      units += c;
      units += '\0';
    }
    return units;
  };
  const struct {
    const char* kind;
    std::string fragment;
  } cases[] = {
      {"plain", line},
      {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" + line},
      {"UTF-16LE", utf16le(line)},
      {"UTF-16LE with CR LF", utf16le(with_crlf(line))},
      {"CR LF and a final Ctrl-Z", with_crlf(line) + "\x1A"},
  };
  for (const auto& c : cases) {
    for (const char* base : {"16", ""}) {
      SCOPED_TRACE(std::string(c.kind) + (*base == '\0' ? ", BASE told" : ""));
      // The file is written afresh in each round, or the patch of an earlier round would hide one
      // that wrote nothing.
      const std::string file = scratch_file("encoded.bin", bytes);
      std::vector<std::string> args = {"--patch", file, scratch_file("encoded.txt", c.fragment)};
      if (*base != '\0') {
        args.push_back(base);
      }
      const program_result result = run_restore(args);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_TRUE(read_file(file) == patched);
    }
  }
}

#if defined(VEXLORN_FAULT_INJECTION)
// What the system or another program does to a patch under way: a write that takes part of
// its bytes, a sync that fails, the fragment or FILE changed between the check and the
// writes. FILE ends either with exactly the checked bytes, or as it was, or is said to have
// changed; never with other bytes than the fragment's, and never longer.
TEST(Patch, WhatTheSystemAndOtherProgramsDoMeanwhile) {
  const std::string bytes = bytes_of_length(100);
  const std::vector<std::string> lines = lines_of(reference_dump(bytes, 16));
  std::string patched = bytes;
  std::string fragment_text;
  for (std::size_t i = 0; i <= 6; ++i) {  // consecutive lines: runs of many bytes
    // Cell 2 of line i is byte 16 * i + 2, so the changed bytes are 2, 18 and so on up to 98,
    // which is still within the last line's four cells.
    patched[16 * i + 2] = 'Z';
    fragment_text += with_byte(lines[i], 16, 2, 'Z');
  }
  const std::string file = scratch_dir() + "/meanwhile.bin";
  const std::string fragment = scratch_dir() + "/meanwhile.txt";
  const struct {
    // The name of the fault, handed through the environment to the library that LD_PRELOAD loads
    // into the program.
    const char* fault;
    std::string cut_path;  // what rewind-truncates cuts
    const char* cut_size;
    int status;
    const char* says;
    // All that FILE must hold at the end, so its length is checked along with its bytes.
    std::string after;
  } cases[] = {
      {"short-write", "", "0", 0, "", patched},
      {"fsync", "", "0", 2, "its bytes were written, but may not be on the disk", patched},
      {"rewind-truncates", fragment, "200", 0, "", patched},
      {"rewind-truncates", file, "10", 2,
       "its size changed from 100 to 10 bytes since it was opened, by another program; nothing "
       "was written",
       bytes.substr(0, 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " " + c.cut_path);
    // Both files are written again for each case, since a case may have patched or cut them.
    // Cutting the fragment to 200 bytes ends it inside the third of its 74-byte lines, yet the
    // whole patch is expected: what was checked must not depend on reading the fragment again.
    // Cutting FILE to 10 bytes must instead stop the patch before its first write.
    write_file(file, bytes);
    write_file(fragment, fragment_text);
    const program_result result = run_restore_after(
        {"env", "LD_PRELOAD=" VEXLORN_FAULT_INJECTION, std::string("VEXLORN_FAULT=") + c.fault,
         "VEXLORN_FAULT_PATH=" + c.cut_path, std::string("VEXLORN_FAULT_SIZE=") + c.cut_size},
        {"--patch", file, fragment, "16"});
    EXPECT_EQ(result.status, c.status) << result.err;
    // An empty text demands that the program said nothing at all, since searching for an empty
    // string would succeed in any message.
    if (*c.says == '\0') {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
    EXPECT_TRUE(read_file(file) == c.after) << read_file(file).size() << " bytes";
  }
}
#endif

// The lines given are written and nothing else: lines left out keep their bytes, as do
// cells shown unchanged.
TEST(Patch, WritesWhatTheLinesShowAndNothingElse) {
  const std::string bytes = bytes_of_length(100);
  std::string patched_bytes = bytes;
  // The first byte, one in the middle and the very last: 66 is cell 2 of the line at 64, and 99 is
  // cell 3 of the line at 96.
  patched_bytes[0] = 'A';
  patched_bytes[66] = '\x01';
  patched_bytes[99] = '\xFF';
  // This only fixes the path; the bytes are written at the start of each round.
  const std::string file = scratch_file("patched.bin", "");
  for (const int base : {8, 10, 16}) {
    for (const bool crlf : {false, true}) {
      for (const bool base_given : {false, true}) {
        SCOPED_TRACE(std::to_string(base) + (crlf ? " CR LF" : " LF") +
                     (base_given ? " BASE given" : ""));
        write_file(file, bytes);
        // Left without BASE, the fragment still has one reading, thanks to its later lines: the
        // offset 64 is 000100 in octal, and 100 in decimal is no multiple of 16; in decimal it is
        // 000064, and 64 in octal is 52, no multiple of 16 either.
        const std::vector<std::string> lines = lines_of(reference_dump(bytes, base));
        std::string fragment_text = with_byte(lines[0], base, 0, 'A') +
                                    with_byte(lines[4], base, 2, 1) +
                                    with_byte(lines[6], base, 3, 0xFF);
        fragment_text = crlf ? with_crlf(fragment_text) : fragment_text;
        const std::string fragment = scratch_file("fragment.txt", fragment_text);
        std::vector<std::string> args = {"--patch", file, fragment};
        if (base_given) {
          args.push_back(std::to_string(base));
        }
        const program_result result = run_restore(args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(read_file(file) == patched_bytes);
      }
    }
  }
}

TEST(Patch, CellsOnlyWritesTheCellsAndSaysWhereCharactersDisagree) {
  const std::string bytes = bytes_of_length(40);
  const std::string file = scratch_file("cells-only.bin", bytes);
  const std::vector<std::string> lines = lines_of(reference_dump(bytes, 16));
  const std::string fragment =
      scratch_file("cells-only.txt", with_byte(lines[1], 16, 5, 'x', false));
  // The strict run comes first and must leave the file alone, so the second run starts from the
  // same bytes and its change can be told apart.
  const program_result strict = run_restore({"--patch", file, fragment, "16"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_TRUE(read_file(file) == bytes);
  const program_result result = run_restore({"--patch", file, "--cells-only", fragment, "16"});
  EXPECT_EQ(result.status, 0);
  // The whole message is compared, so any further warning would fail. Column 63 is the character
  // of cell 5: 57 + 5, counted from 1. The disagreement is reported, but the status remains 0.
  EXPECT_EQ(from_text_output(result.err),
            fragment +
                ":1:63: the character column disagrees with its cells on 1 line from here; "
                "the cells' bytes were restored\n");
  std::string expected = bytes;
  // Cell 5 of the line at offset 16.
  expected[21] = 'x';
  EXPECT_TRUE(read_file(file) == expected);
}

TEST(Patch, ReadsTheFragmentFromStandardInput) {
  const std::string bytes = bytes_of_length(64);
  const std::string file = scratch_file("stdin-patched.bin", bytes);
  const std::vector<std::string> lines = lines_of(reference_dump(bytes, 16));
  const std::string fragment = scratch_file("stdin-fragment.txt", with_byte(lines[2], 16, 0, '!'));
  // The lone dash stands for standard input, which is here connected to a file; the case further
  // down uses a pipe, which cannot be rewound.
  const program_result result = run_restore({"--patch", file, "-"}, output_target::file, fragment);
  EXPECT_EQ(result.status, 0) << result.err;
  std::string expected = bytes;
  expected[32] = '!';
  EXPECT_TRUE(read_file(file) == expected);
#if !defined(_WIN32)
  // Through a pipe, the fragment is kept aside until every line has been checked.
  const std::string damaged = scratch_file(
      "piped-fragment.txt", with_byte(lines[0], 16, 1, '?') + lines[1] + "000020  ZZ\n");
  // In sh -c, the first word after the script becomes $0 and the rest become $@. So cat reads the
  // damaged fragment, and the restore command appended below runs with its own arguments intact,
  // spaces included. The status of the pipeline is that of its last command, the restore.
  std::vector<std::string> command = {"sh", "-c", "cat \"$0\" | \"$@\"", damaged};
  const std::vector<std::string> restore = restore_command({"--patch", file, "-", "16"});
  command.insert(command.end(), restore.begin(), restore.end());
  const program_result piped = run_command_line(command);
  EXPECT_EQ(piped.status, 1);
  // The prefix is 22 characters long: 16 for the name in brackets and 6 for the place. ZZ begins
  // at column 9, after six digits and two spaces.
  EXPECT_EQ(piped.err.substr(0, 22), "(standard input):3:9: ");
  // The first line of the piped fragment is sound and changes byte 1, so a program that wrote
  // lines as they came would leave a '?' there. The '!' of the first patch stays.
  EXPECT_TRUE(read_file(file) == expected);
#endif
}

#if !defined(_WIN32)
// What is no file or block device is refused before it is opened: a FIFO, a device that
// an open may wake, is never opened for writing.
TEST(Patch, WhatIsNoFileIsRefusedUnopened) {
  const std::string fifo = scratch_dir() + "/patch-fifo";
  // A FIFO left by an earlier run would make mkfifo fail, as the name would exist already.
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The fragment is sound, so the refusal can only be due to the FIFO.
  const std::string fragment =
      scratch_file("patch-fifo.txt", lines_of(reference_dump(std::string(16, 'a'), 16))[0]);
  // Without IN_NONBLOCK, the read below would wait for good in the very case that the test wants,
  // when no event has come.
  const int watch = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  // The watch has to stand before the program runs, since events from before it are not reported.
  ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN | IN_CLOSE_WRITE), 0);
  const program_result result = run_restore({"--patch", fifo, fragment, "16"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("it is not a file or a block device"), std::string::npos) << result.err;
  // Must have room for an event and its name: inotify fails a read into too small a buffer, and
  // that would look like no event at all.
  char events[4096];
  // With nothing to report the read gives -1; one event or more gives a positive count of bytes.
  EXPECT_LT(read(watch, events, sizeof events), 1) << "the FIFO was opened";
  close(watch);
}
#endif

#if defined(_WIN32)
// A read-only file keeps its bytes, as -o keeps it, whoever runs the patch.
TEST(Patch, AReadOnlyFileIsRefused) {
  const std::string bytes = bytes_of_length(32);
  const std::string file = scratch_file("read-only.bin", bytes);
  const std::string fragment =
      scratch_file("read-only.txt", with_byte(lines_of(reference_dump(bytes, 16))[0], 16, 0, 'A'));
  fs::permissions(fs::u8path(file), fs::perms::owner_write, fs::perm_options::remove);
  const program_result result = run_restore({"--patch", file, fragment, "16"});
  // The permission is given back before the checks, so that a later run can write or remove the
  // file whatever they find.
  fs::permissions(fs::u8path(file), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("it is read-only"), std::string::npos) << result.err;
  EXPECT_TRUE(read_file(file) == bytes);
}
#endif

TEST(Patch, CommandLineAndStatuses) {
  // FILE is all zeros and the fragment shows zeros, so even the case that succeeds leaves the same
  // bytes, and one comparison at the end of the loop serves all cases.
  const std::string file = scratch_file("patch-args.bin", std::string(32, '\0'));
  const std::vector<std::string> lines = lines_of(reference_dump(std::string(32, '\0'), 8));
  const std::string fragment = scratch_file("patch-args.txt", lines[0]);
  const struct {
    std::vector<std::string> args;
    int status;
    const char* err_has;
    // Faults in the command line are followed by the usage text; a fragment that reads in two
    // bases, or a file that cannot be used, is not.
    bool usage_follows;
  } cases[] = {
    {{"--patch", file, fragment, "8"}, 0, "", false},
    {{"--patch"}, 2, "--patch needs the FILE to patch", true},
    {{"--patch", file}, 2, "no FRAGMENT given", true},
    {{"--patch", file, "-o", "out", fragment},
     2,
     "--patch writes into its FILE and takes no -o",
     true},
    {{"--patch", file, "--cells-only", "--loose", fragment, "8"},
     2,
     "--patch changes bytes in place and takes no --loose",
     true},
    {{"--patch", file, fragment, "2"}, 2, "--patch takes lines of base 8, 10 or 16", true},
    {{"--patch", file, "--patch", file, fragment}, 2, "--patch is given twice", true},
    {{"--patch", file, "--cells-only", fragment},
     1,
     "the fragment reads as base 8 and as base 10: give its BASE",
     false},
    // Zeros at offset 0 read alike in octal and in decimal.
    {{"--patch", file, fragment},
     1,
     "the fragment reads as base 8 and as base 10: give its BASE",
     false},
    {{"--patch", scratch_dir() + "/no such file", fragment}, 2, "cannot patch ", false},
    {{"--patch", file, scratch_dir() + "/no such fragment"}, 2, "cannot open ", false},
    {{"--patch", fragment, fragment, "8"}, 2, "it is the FRAGMENT itself", false},
#if !defined(_WIN32)
    {{"--patch", "/dev/null", fragment, "8"},
     2,
     "cannot patch /dev/null: it is not a file or a block device",
     false},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const program_result result = run_restore(c.args);
    EXPECT_EQ(result.status, c.status);
    if (*c.err_has == '\0') {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(from_text_output(result.err).find(c.err_has), std::string::npos) << result.err;
    }
    // Compared as two truth values, so the usage text fails a case where it is not expected just
    // as its absence does where it is.
    EXPECT_EQ(result.err.find("Usage: vexlorn-restore") != std::string::npos, c.usage_follows);
    EXPECT_TRUE(read_file(file) == std::string(32, '\0'));
  }
}

}  // namespace

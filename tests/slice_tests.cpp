// SPDX-License-Identifier: MIT
// vexlorn-slice, run as a user runs it: a part of a file shows exactly as those lines of the
// whole dump, from a file it seeks in and from a pipe it reads through.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "expect_text.h"
#include "reference_dump.h"
#include "run_program.h"

namespace {

// Takes the low eight bits of one generator draw for each byte, so every byte value can occur.
// std::mt19937 yields the same sequence for a given seed everywhere, and a failing case comes back
// with the same file.
std::string random_file_bytes(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes;
  for (std::size_t i = 0; i < length; ++i) {
    bytes += static_cast<char>(random() & 0xFF);
  }
  return bytes;
}

// The whole dump's text without its banner, split into its lines with their line ends.
std::vector<std::string> dump_lines(const std::string& dump_text) {
  std::vector<std::string> lines;
  // Each piece runs through its '\n' and so keeps a '\r' before it. The text must end in a
  // newline, since the step to the next line relies on one being found.
  for (std::size_t at = 0; at < dump_text.size();) {
    const std::size_t end = dump_text.find('\n', at);
    lines.push_back(dump_text.substr(at, end - at + 1));
    at = end + 1;
  }
  // Dropping the banner makes index 0 the row of bytes 0 to 15, which lets expected_slice find a
  // row as offset / 16. The text needs at least these two lines.
  return {lines.begin() + 2, lines.end()};  // the banner's two lines
}

// What the slice of [start, start + length) must be, cut from the program's own whole dump.
std::string expected_slice(const std::vector<std::string>& lines, int base, std::uint64_t start,
                           std::uint64_t length) {
  // Base 2 is one unbroken line of eight digits a byte, so a slice is cut by column and not by
  // row: start 3 with length 2 takes 16 characters from column 24.
  if (base == 2) {
    std::string bits = lines[0].substr(8 * start, 8 * length);
    return bits + lines[0].substr(lines[0].find_first_of("\r\n"));  // its one line end
  }
  std::string text;
  // Rows show whole even when the slice begins or ends inside them: start 30 with length 5 covers
  // bytes 30 to 34, hence rows 1 and 2. The length must be at least 1, because 0 at start 0 would
  // wrap the subtraction round.
  for (std::uint64_t line = start / 16; line <= (start + length - 1) / 16; ++line) {
    text += lines[line];
  }
  return text;
}

TEST(Slice, RandomPartsAreTheLinesOfTheWholeDump) {
  std::mt19937 random(20261224);
  for (const int base : {2, 8, 10, 16}) {
    SCOPED_TRACE("base " + std::to_string(base));
    // At least one byte, so that the remainders by size below are defined and a valid start
    // exists.
    const std::size_t size = 1 + random() % 5000;
    const std::string file =
        scratch_file("slice-" + std::to_string(base) + ".bin", random_file_bytes(size, random()));
    const program_result whole = run_vexlorn({file, std::to_string(base)});
    // The whole dump is the yardstick for each slice, and dump_lines needs its banner, so a failed
    // dump ends the test here.
    ASSERT_EQ(whole.status, 0);
    const std::vector<std::string> lines = dump_lines(whole.out);
    for (int pair = 0; pair < 200; ++pair) {
      const std::uint64_t start = random() % size;
      // As start is below size, size - start is at least 1, and the length falls between 1 and
      // what is left of the file.
      std::uint64_t length = 1 + random() % (size - start);
      std::vector<std::string> args = {file, std::to_string(base)};
      // Some parts as a user gives them too: from the end, in hexadecimal, to the end.
      switch (pair % 4) {
        // The same start counted from the end: in a file of 100 bytes, start 80 is passed as -20.
        // It can't become -0, since start stays below size.
        case 0:
          args.push_back("-" + std::to_string(size - start));
          args.push_back(std::to_string(length));
          break;
        case 1: {
          char hex[40];
          std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(start));
          args.push_back(hex);
          args.push_back(std::to_string(length));
          break;
        }
        // No LENGTH is passed, so the expected text must reach the last byte, and the length drawn
        // above is replaced.
        case 2:
          args.push_back(std::to_string(start));
          length = size - start;
          break;
        default:
          args.push_back(std::to_string(start));
          args.push_back(std::to_string(length + random() % 3000));  // past the end too
          // The length as passed is read back from the argument, as it includes a fresh draw, then
          // cut to what the file holds: with 1000 bytes, start 900 and a passed length of 2050,
          // 100 are expected.
          length = std::min<std::uint64_t>(size - start, std::stoull(args.back()));
      }
      SCOPED_TRACE(testing::PrintToString(args));
      const program_result part = run_slice(args);
      ASSERT_EQ(part.status, 0) << part.err;
      ASSERT_EQ(part.err, "");
      ASSERT_PRED_FORMAT2(same_text, expected_slice(lines, base, start, length), part.out);
    }
  }
}

// A sparse file, large without taking room: its bytes are zero but for a marked run.
std::string sparse_file(const std::string& name, std::uint64_t size, std::uint64_t marked_at) {
  const std::string path = scratch_file(name, "");
  std::filesystem::resize_file(std::filesystem::u8path(path), marked_at);
  {
    // Append mode writes at the file's end, which the resize has just moved to marked_at. The
    // inner block closes the file, and so flushes the mark, before the next resize.
    std::FILE* file = std::fopen(path.c_str(), "ab");
    const std::string mark = random_file_bytes(40, 7);
    std::fwrite(mark.data(), 1, mark.size(), file);
    std::fclose(file);
  }
  // Extends the file with zeros after the mark. The size must be at least marked_at + 40, or this
  // would cut the mark short.
  std::filesystem::resize_file(std::filesystem::u8path(path), size);
  return path;
}

TEST(Slice, PartsWhereTheOffsetsWidenAreTheLinesOfTheWholeDump) {
  // The offset gains a seventh digit at 256 KiB in base 8, 1,000,000 in base 10 and 16 MiB
  // in base 16, and the lines from there on are a character longer.
  const struct {
    int base;
    std::uint64_t widens_at;
  } cases[] = {{8, 256 << 10}, {10, 1000000}, {16, 16 << 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE("base " + std::to_string(c.base));
    // Three rows have the wider offset, the last holding 5 bytes. The mark starts 20 bytes before
    // the change and ends 20 after it, so rows on both sides have nonzero bytes.
    const std::uint64_t size = c.widens_at + 37;
    const std::string file = sparse_file("widens.bin", size, c.widens_at - 20);
    const program_result whole = run_vexlorn({file, std::to_string(c.base)});
    ASSERT_EQ(whole.status, 0);
    const std::vector<std::string> lines = dump_lines(whole.out);
    // Each widens_at is a multiple of 16, so these are the end of a row two before the last narrow
    // one, the first and last bytes of that last narrow row, the first byte of the first wide row,
    // and the file's last byte.
    const std::uint64_t starts[] = {c.widens_at - 33, c.widens_at - 16, c.widens_at - 1,
                                    c.widens_at, c.widens_at + 36};
    for (const std::uint64_t start : starts) {
      // From widens_at - 33, one byte stays in its row, 17 reach the next, and 50 run across the
      // change into the second wide row.
      for (const std::uint64_t length : {1ULL, 17ULL, 50ULL}) {
        SCOPED_TRACE(std::to_string(start) + " " + std::to_string(length));
        const program_result part = run_slice(
            {file, std::to_string(c.base), std::to_string(start), std::to_string(length)});
        ASSERT_EQ(part.status, 0) << part.err;
        // The length is cut to the file's end for the expected text only; the program gets it
        // uncut, as with 50 bytes asked for at the last one.
        ASSERT_PRED_FORMAT2(same_text,
                            expected_slice(lines, c.base, start, std::min(length, size - start)),
                            part.out);
      }
    }
  }
}

TEST(Slice, StandardInputFromAFileIsSeekedAndShowsTrueOffsets) {
  const std::string bytes = bytes_of_length(100);
  const std::string file = scratch_file("stdin-slice.bin", bytes);
  const program_result part = run_slice({"-", "16", "-20", "4"}, output_target::file, file);
  EXPECT_EQ(part.status, 0);
  std::string line = reference_offset(80, 16);
  std::string chars = " ";
  for (std::size_t i = 80; i < 96; ++i) {
    line += reference_cell(static_cast<unsigned char>(bytes[i]), 16);
    chars += reference_shown_char(static_cast<unsigned char>(bytes[i]));
  }
  EXPECT_EQ(from_text_output(part.out), line + chars + "\n");
}

#if !defined(_WIN32)
// A pipe is read through up to START; a negative START needs a size it cannot know.
TEST(Slice, APipeIsReadUpToTheStart) {
  const std::string bytes = bytes_of_length(70003);
  const std::string file = scratch_file("piped.bin", bytes);
  const program_result whole = run_vexlorn({file, "10"});
  const std::vector<std::string> lines = dump_lines(whole.out);
  const auto through_pipe = [&](const std::vector<std::string>& args) {
    std::vector<std::string> command = {"sh", "-c", "cat \"$0\" | \"$@\"", file};
    const std::vector<std::string> slice = slice_command(args);
    command.insert(command.end(), slice.begin(), slice.end());
    return run_command_line(command);
  };
  const program_result part = through_pipe({"-", "10", "69990", "5"});
  EXPECT_EQ(part.status, 0) << part.err;
  EXPECT_EQ(part.out, expected_slice(lines, 10, 69990, 5));
  const program_result to_end = through_pipe({"-", "10", "69999"});
  EXPECT_EQ(to_end.out, expected_slice(lines, 10, 69999, 4));
  // START in the last line but past the end: no line shows, though the line's first bytes
  // were there.
  const program_result past = through_pipe({"-", "10", "70003", "1"});
  EXPECT_EQ(past.status, 1);
  EXPECT_EQ(past.out, "");
  EXPECT_EQ(past.err,
            "vexlorn-slice: (standard input): START 70003 is at or past the end: the file has "
            "70003 bytes\n");
  const program_result negative = through_pipe({"-", "10", "-5"});
  EXPECT_EQ(negative.status, 2);
  EXPECT_NE(negative.err.find("a negative START counts from the end"), std::string::npos);
}

#if !defined(_WIN32)
// Files whose size is not what they hold: procfs's say 0 bytes, sysfs's a page. They are read
// as a pipe is, their part shown as vexlorn shows it, and a START past what they hold shows
// nothing, status 1.
TEST(Slice, FilesWhoseSizeIsNotWhatTheyHold) {
  const std::string proc = "/proc/version";
  const std::string sys = "/sys/kernel/mm/transparent_hugepage/enabled";
  if (!std::filesystem::exists(proc) || !std::filesystem::exists(sys)) {
    GTEST_SKIP() << "needs /proc and /sys mounted";
  }
  const program_result whole = run_vexlorn({proc, "16"});
  const program_result first = run_slice({proc, "16", "0", "16"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, lines_of(whole.out).at(2));
  const program_result past = run_slice({sys, "16", "1000"});
  EXPECT_EQ(past.status, 1);
  EXPECT_EQ(past.out, "");
  EXPECT_NE(past.err.find("START 1000 is at or past the end"), std::string::npos) << past.err;
}
#endif

TEST(Slice, AReadErrorIsAFailedRead) {
  const std::string bytes = bytes_of_length(40);
  std::string device;
  // With an awaited size of 0, the hang-up waits for no output, only for the program to be in a
  // read. The call fills in device, so the expected message can be put together only afterwards.
  const program_result result = run_on_failing_terminal(
      [](const std::string& name) {
        return slice_command({name, "16", "0"});
      },
      bytes, 0, device);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "vexlorn-slice: cannot read " + device + ": Input/output error\n");
}
#endif

TEST(Slice, CommandLineAndStatuses) {
  const std::string file = scratch_file("slice-args.bin", bytes_of_length(100));
  // Bad arguments give status 2 with the usage text, a file that can't be opened gives 2 without
  // it, and a well-formed request that shows no bytes gives 1. 18446744073709551616 is 2^64, one
  // more than 64 bits can hold.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* err_has;
    bool usage_follows;
  } cases[] = {
      {{"--version"}, 0, "", false},
      {{"--", file, "16", "0"}, 0, "", false},
      {{}, 2, "no FILE given", true},
      {{file}, 2, "no BASE given", true},
      {{file, "16"}, 2, "no START given", true},
      {{file, "7", "0"}, 2, "BASE must be 2, 8, 10 or 16, not 7", true},
      {{file, "16", "1x"}, 2, "START must be a decimal or 0x hexadecimal offset, not 1x", true},
      {{file, "16", "0x"}, 2, "START must be a decimal or 0x hexadecimal offset, not 0x", true},
      {{file, "16", "18446744073709551616"}, 2, "START must be", true},
      {{file, "16", "0", "-4"}, 2, "LENGTH must be a decimal or 0x hexadecimal count", true},
      {{file, "16", "0", "1", "2"}, 2, "too many arguments: 2", true},
      {{"--bogus", file, "16", "0"}, 2, "unknown option --bogus", true},
      {{"--help", file}, 2, "--help takes no other argument", true},
      {{file, "16", "100"}, 1, "START 100 is at or past the end: the file has 100 bytes", false},
      {{file, "16", "0", "0"}, 1, "LENGTH 0 shows no bytes", false},
      {{file, "16", "-1000", "1"}, 0, "", false},  // from the file's start
      {{scratch_dir() + "/no such file", "16", "0"}, 2, "cannot open ", false},
      {{scratch_dir(), "16", "0"}, 2, "cannot open ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const program_result result = run_slice(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(from_text_output(result.err).find(c.err_has), std::string::npos) << result.err;
    // Compares both ways, so a usage text that appears where none is due fails as well.
    EXPECT_EQ(result.err.find("Usage: vexlorn-slice") != std::string::npos, c.usage_follows);
  }
  const program_result help = run_slice({"--help"});
  EXPECT_EQ(help.status, 0);
  // 46 is the length of the first usage line with its newline, and has to change along with that
  // line.
  EXPECT_EQ(from_text_output(help.out).substr(0, 46),
            "Usage: vexlorn-slice FILE BASE START [LENGTH]\n");
}

TEST(Slice, RefusedStandardOutputIsAFailedWrite) {
  const std::string file = scratch_file("slice-full.bin", bytes_of_length(300000));
  // 300000 bytes make 18750 rows, while 5 make a single one, which can sit in an output buffer
  // until the final flush. Both sizes must report the failure.
  for (const char* length : {"300000", "5"}) {
    const program_result result = run_slice({file, "16", "0", length}, output_target::full_device);
    EXPECT_EQ(result.status, 2);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // check that leaves the system's reason open.
    EXPECT_EQ(result.err.rfind("vexlorn-slice: cannot write standard output: ", 0), 0U)
        << result.err;
  }
}

}  // namespace

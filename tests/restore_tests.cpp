// SPDX-License-Identifier: MIT
// vexlorn-restore, run as a user runs it: dumps back into bytes, damaged dumps refused at
// their place, and OUTPUT left alone unless the whole dump restored.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "expect_text.h"
#include "reference_dump.h"
#include "run_program.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

#if !defined(_WIN32)
// The mask can be read only by setting a new one, so it is set to 0 and put back at once. A file
// made by another thread in between would be made without the mask.
mode_t umask_of_this_process() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}
#endif

const std::string banner = reference_banner(VEXLORN_VERSION);
const int bases[] = {2, 8, 10, 16};

// The sequence of std::mt19937 is fixed by the standard, so a seed gives the same bytes on every
// platform and a failure can be repeated.
std::string random_bytes(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes;
  for (std::size_t i = 0; i < length; ++i) {
    bytes += static_cast<char>(random() & 0xFF);
  }
  return bytes;
}

// Restores the dump text through a file and checks that it gives exactly the bytes.
void expect_restores(const std::string& dump, const std::string& bytes,
                     const std::vector<std::string>& extra_args = {}) {
  // Each call writes the same scratch file again, so the path may not be kept for use after
  // another call.
  const std::string path = scratch_file("round-trip.txt", dump);
  std::vector<std::string> args = {path};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  const program_result result = run_restore(args);
  // Messages must be empty too: a dump that restores but draws a note about its characters fails
  // here.
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  // The comparison is made inside EXPECT_TRUE with a message of its own, so a failure tells the
  // two lengths and does not print what may be megabytes of raw bytes.
  EXPECT_TRUE(result.out == bytes)
      << "restored " << result.out.size() << " bytes of " << bytes.size();
}

struct round_trip_input {
  // The name becomes part of the test's name, so it has to be unique and may hold only letters,
  // digits and underscores, as GoogleTest demands.
  const char* name;
  std::string bytes;
};

// The lengths lie on both sides of a line's 16 bytes, where the fill and the closing newline
// change. The bytes 0 to 7 have the same cells in octal and in decimal and mean the same bytes in
// both, so their dump restores without a BASE although nothing tells which of the two it is.
const round_trip_input round_trip_inputs[] = {
    {"empty", ""},
    {"one_byte", bytes_of_length(1)},
    {"fifteen_bytes", bytes_of_length(15)},
    {"one_line", bytes_of_length(16)},
    {"seventeen_bytes", bytes_of_length(17)},
    {"two_lines", bytes_of_length(32)},
    {"every_byte_value", bytes_of_length(256 * 37)},  // 37 is odd: every value, many places
    {"random", random_bytes(1500, 20261222)},
    {"bytes_zero_to_seven", std::string("\0\1\2\3\4\5\6\7", 8)},  // octal and decimal alike
};

// GoogleTest finds this function through the namespace of its argument, so the two have to stay
// together. It keeps the bytes themselves out of the test's output.
void PrintTo(const round_trip_input& input, std::ostream* out) {
  *out << input.name << " (" << input.bytes.size() << " bytes)";
}

class RestoreOfInput : public testing::TestWithParam<round_trip_input> {};

// Whether the octal or decimal dump of bytes is also the dump of other bytes in the other
// of the two bases: then only BASE can say which it is. That takes a single line, whose
// offset reads the same in both, of cells that are bytes in both and whose characters are
// those bytes' too.
bool reads_as_other_bytes(const std::string& bytes, int base) {
  // Two lines are enough to tell the bases apart, as the second offset is 000020 in octal and
  // 000016 in decimal. A dump of no bytes gives no bytes in either base.
  if ((base != 8 && base != 10) || bytes.empty() || bytes.size() > 16) {
    return false;
  }
  const int other = base == 8 ? 10 : 8;
  const std::string text = reference_dump(bytes, base);
  std::string other_bytes;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The cells start after six digits of offset and two spaces, and each takes three digits and a
    // space.
    const std::string cell = text.substr(8 + 4 * i, 3);
    if (cell.find_first_not_of(other == 8 ? "01234567" : "0123456789") != std::string::npos) {
      return false;
    }
    // The digits are read in the other base: the byte 8 is written 010 in octal, which is 10 in
    // decimal. An octal 377 read as decimal is over 255, so it can be no byte there and the base
    // is settled.
    const long value = std::stol(cell, nullptr, other);
    if (value > 255) {
      return false;
    }
    other_bytes += static_cast<char>(value);
  }
  // The characters have the last word. An octal 101 is "A", but a decimal 101 is "e", so that line
  // reads in one base only. The bytes 8 and 10 both show a dot, so for them the whole text is the
  // same and the answer is true.
  return other_bytes != bytes && reference_dump(other_bytes, other) == text;
}

// The reference dump, written apart from both programs, in every form a user may hold it:
// with or without its banner, with LF or CR LF line ends, with BASE given or told.
TEST_P(RestoreOfInput, GivesBackTheBytesOfEveryFormOfTheirDump) {
  const std::string& bytes = GetParam().bytes;
  for (int base : bases) {
    for (bool with_banner : {true, false}) {
      for (bool crlf : {false, true}) {
        SCOPED_TRACE("base " + std::to_string(base) + (with_banner ? ", banner" : "") +
                     (crlf ? ", CR LF" : ", LF"));
        const std::string dump = (with_banner ? banner : "") + reference_dump(bytes, base);
        const std::string text = crlf ? with_crlf(dump) : dump;
        expect_restores(text, bytes, {std::to_string(base)});
        // With BASE given, every form must restore. Without it the outcome depends on the bytes:
        // where octal and decimal would give different ones, the program has to ask and not pick
        // one of them.
        if (!reads_as_other_bytes(bytes, base)) {
          expect_restores(text, bytes);
          continue;
        }
        const program_result told = run_restore({scratch_file("ambiguous.txt", text)});
        EXPECT_EQ(told.status, 1);
        EXPECT_NE(told.err.find("give its BASE"), std::string::npos) << told.err;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Restore, RestoreOfInput, testing::ValuesIn(round_trip_inputs),
                         [](const testing::TestParamInfo<round_trip_input>& info) {
                           // The parameter's name stands in for the index that GoogleTest would
                           // otherwise put at the end of the test's name.
                           return std::string(info.param.name);
                         });

TEST(Restore, TakesABannerOfAnyVersion) {
  for (const char* version : {"1.2.0", "2.0.0~rc1", "1.0+git20261223", ""}) {
    SCOPED_TRACE(version);
    // An empty version leaves out the space before it as well, so the title then starts "vexlorn -
    // prints".
    std::string title = std::string("vexlorn") + (*version != '\0' ? " " : "") + version;
    expect_restores(title + " - prints a file as its bytes in base 2, 8, 10 or 16\n" +
                        "Written by the vexlorn developers\n" + reference_dump("Hi!", 16),
                    "Hi!");
  }
}

TEST(Restore, GivesBackWhatVexlornWroteOnThisPlatform) {
  const std::string bytes = random_bytes(5000, 7);
  const std::string input = scratch_file("written.bin", bytes);
  for (int base : bases) {
    SCOPED_TRACE(base);
    // The dump comes from the real program, banner and this platform's line ends included, and
    // goes to the restore as it was written.
    const program_result dump = run_vexlorn({input, std::to_string(base)});
    ASSERT_EQ(dump.status, 0);
    expect_restores(dump.out, bytes);
  }
}

TEST(Restore, ReadsOnWhereTheOffsetsWiden) {
  // Offsets gain a seventh digit at 256 KiB in base 8, 1,000,000 in base 10 and 16 MiB in
  // base 16; the line there is longer than the one above it.
  const struct {
    int base;
    std::size_t length;
  } cases[] = {{8, (256 << 10) + 20}, {10, 1000000 + 20}, {16, (16 << 20) + 20}};
  // The 20 bytes past each limit make one complete line and one of four bytes at the wider
  // offsets. Each limit is a multiple of 16, so the first wide offset starts a line: 1,000,000 is
  // 62,500 lines.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    const std::string bytes = bytes_of_length(c.length);
    const std::string input = scratch_file("wide.bin", bytes);
    const program_result dump = run_vexlorn({input, std::to_string(c.base)});
    ASSERT_EQ(dump.status, 0);
    expect_restores(dump.out, bytes);
  }
}

// Damaged dumps: each is refused with status 1 and its place, and an existing OUTPUT is
// left exactly as it was, with nothing beside it.
struct refusal {
  const char* kind;
  std::string dump;
  const char* base;  // "" to let the dump tell
  // The place counts from 1 over the whole text, banner lines included.
  int line;
  int column;
  // A std::string, unlike the other texts here, since some messages are put together from a count.
  std::string says;
};

// Replaces the first `from` in line `number` (from 1) of text.
std::string edited(const std::string& text, std::size_t number, const std::string& from,
                   const std::string& to) {
  std::vector<std::string> lines = lines_of(text);
  // at() throws for a line that the text does not have, so a wrong number in a case cannot pass
  // unseen.
  std::string& line = lines.at(number - 1);
  const std::size_t at = line.find(from);
  if (at == std::string::npos) {
    // Text that is not there would leave the dump undamaged and the case without meaning, so this
    // counts as a failure of the test.
    ADD_FAILURE() << "no \"" << from << "\" in line " << number;
    return text;
  }
  line.replace(at, from.size(), to);
  return joined(lines);
}

std::string without_line(const std::string& text, std::size_t number) {
  std::vector<std::string> lines = lines_of(text);
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(number - 1));
  return joined(lines);
}

std::string with_line_repeated(const std::string& text, std::size_t number) {
  std::vector<std::string> lines = lines_of(text);
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(number), lines.at(number - 1));
  return joined(lines);
}

// The text with CR LF line ends, but for line `number`, which ends with CR and an "x".
std::string crlf_with_bad_line_end(const std::string& text, std::size_t number) {
  std::vector<std::string> lines = lines_of(with_crlf(text));
  std::string& line = lines.at(number - 1);
  // The last character is the LF, so the CR before it stays and the next line follows straight
  // after the "x". In a complete line of base 16 the CR is in column 74 and the "x" in column 75.
  line.back() = 'x';
  return joined(lines);
}

std::vector<refusal> refusals() {
  // Forty bytes: two complete lines and one of eight, on lines 3 to 5 after the banner.
  const std::string bytes = bytes_of_length(40);
  const std::string hex = banner + reference_dump(bytes, 16);
  const std::string octal = banner + reference_dump(bytes, 8);
  const std::string bits = banner + reference_dump(bytes, 2);
  const std::vector<std::string> lines = lines_of(hex);
  return {
      {"a changed digit", edited(hex, 3, "0B 30", "0B 31"), "", 3, 59,
       "expected \"1\" in the character column for the byte 0x31, found \"0\""},
      {"a letter that is no digit", edited(hex, 3, "0B 30", "0B 3G"), "", 3, 12,
       "cell \"3G\" is not a base-16 byte"},
      {"a lower-case digit", edited(hex, 3, "0B 30", "0b 30"), "", 3, 9,
       "cell \"0b\" is not a base-16 byte: its digits are upper case"},
      {"a cell over 255", edited(octal, 3, "000000  013", "000000  413"), "", 3, 9,
       "cell \"413\" is not a base-8 byte: it is more than 255"},
      {"a missing line", without_line(hex, 4), "", 4, 1,
       "expected the offset 000010, found \"000020\""},
      {"a repeated line", with_line_repeated(hex, 3), "", 4, 1,
       "expected the offset 000010, found \"000000\""},
      {"a wrong offset", edited(hex, 4, "000010", "000011"), "", 4, 1,
       "expected the offset 000010, found \"000011\""},
      {"an offset with a needless leading zero", edited(hex, 4, "000010", "0000010"), "", 4, 1,
       "expected the offset 000010, found \"0000010\""},
      {"an offset with a digit too many", edited(hex, 4, "000010", "0000100"), "", 4, 1,
       "expected the offset 000010, found \"0000100\""},
      {"a dump cut within a line", joined({lines[0], lines[1], lines[2], lines[3].substr(0, 30)}),
       "", 4, 30, "expected a cell of 2 base-16 digits, found \"5\", then the end of the dump"},
      {"a dump cut after a line", joined({lines[0], lines[1], lines[2]}), "", 4, 1,
       "expected the line at offset 000010 or the closing newline, found the end of the dump"},
      {"a mismatched character column", edited(hex, 3, "...6\n", "...x\n"), "", 3, 73,
       "expected \"6\" in the character column for the byte 0x36, found \"x\"; a dump whose "
       "cells were edited by hand restores with --cells-only and the dump's base, which keep the "
       "cell's byte 0x36 and do not read the character"},
      {"a wrong fill", edited(hex, 5, "AE  ", "AE "), "", 5, 57,
       "expected a space of the fill of a last line of 8 bytes (25 spaces before its "
       "characters), found \".\""},
      {"a missing closing newline", hex.substr(0, hex.size() - 1), "", 5, 66,
       "expected the line end after the character column, found the end of the dump"},
      {"mixed line ends", edited(hex, 3, "\n", "\r\n"), "", 3, 74,
       "expected an LF line end, as line 1 has, found CR LF"},
      {"a lone CR", edited(hex, 3, "\n", "\r"), "", 3, 75,
       "expected LF after CR (a line end is LF or CR LF), found \"0\""},
      {"a read-error dump", hex + "Error reading data.bin\n", "", 6, 1,
       "the dump is incomplete: found \"Error reading data.bin\", vexlorn's message for a file "
       "that it could not read to its end"},
      {"base 2 digits not a multiple of eight", edited(bits, 3, "0000", "000"), "", 3, 320,
       "expected a multiple of eight binary digits, found a line end after 319 digits"},
      {"base 2 digits one more than whole bytes", edited(bits, 3, "0000", "00000"), "", 3, 322,
       "expected a multiple of eight binary digits, found a line end after 321 digits"},
      {"a dump in another base than BASE", hex, "8", 3, 9,
       "cell \"0B\" is not a base-8 byte (it reads as base 16)"},
      {"plain text", "Notes about the file\n", "", 1, 1,
       "the text is not a vexlorn dump: its line \"Notes about the file\" is neither"},
      {"a dump of another tool", "00000000: 4865 6c6c 6f0a                           Hello.\n", "",
       1, 1, "the text is not a vexlorn dump"},
      {"a binary file",
       std::string("\x7F"
                   "ELF\x02\x01\x01\0\0\0",
                   10),
       "", 1, 1, "the text is not a vexlorn dump"},
      {"a tab after an offset", edited(hex, 4, "000010  ", "000010\t "), "", 4, 7,
       "expected two spaces after the offset, found the byte 0x09"},
      {"a dump cut after an offset", joined({lines[0], lines[1], lines[2], "000010"}), "", 4, 7,
       "expected two spaces after the offset, found the end of the dump"},
      {"a dump cut in a last line's characters", hex.substr(0, hex.size() - 3), "", 5, 64,
       "for the byte 0x89, found the end of the dump\n"},  // a cut, not an edit
      {"UTF-16BE",
       std::string("\xFE\xFF\0"
                   "0",
                   4),
       "", 1, 1,
       "expected a vexlorn dump in ASCII or UTF-8, found UTF-16BE text (its byte-order mark FE "
       "FF)"},
      {"UTF-16 without a byte-order mark",
       std::string("0\0"
                   "0\0",
                   4),
       "", 1, 1, "found UTF-16LE text without a byte-order mark"},
      {"vexlorn's usage text",
       banner + "Usage: vexlorn filename base_output_type\nExample: vexlorn myfile.exe 16\n", "", 3,
       1, "expected a dump, found vexlorn's usage text"},
      {"vexlorn's open error", banner + "Error opening data.bin\n", "", 3, 1,
       "expected a dump, found \"Error opening data.bin\": vexlorn could not open its file"},
      {"an empty file", "", "", 1, 1, "expected a vexlorn dump, found an empty file"},
      {"the credit line without the first", without_line(hex, 1), "", 1, 1,
       "expected both banner lines or neither"},
      {"one line, octal or decimal", banner + reference_dump("\x08", 8), "", 3, 1,
       "the dump reads as base 8 and as base 10, with different bytes; give its BASE"},
      {"a 2 among binary digits", edited(bits, 3, "00001011", "00002011"), "", 3, 5,
       "expected a binary digit, found \"2\""},
      {"octal 400", edited(octal, 4, "000020  ", "000020  400"), "", 4, 9,
       "cell \"400\" is not a base-8 byte: it is more than 255"},
      {"a last line with only its offset",
       joined({lines[0], lines[1], lines[2], lines[3], "000020\n"}), "", 5, 7,
       "expected two spaces after the offset, found a line end"},
      {"vexlorn's usage text read as binary",
       banner + "Usage: vexlorn filename base_output_type\nExample: vexlorn myfile.exe 16\n", "2",
       3, 1, "expected a dump, found vexlorn's usage text"},
      {"a CR before another character than LF", crlf_with_bad_line_end(hex, 4), "", 4, 75,
       "expected LF after CR (a line end is LF or CR LF), found \"x\""},
      {"LF, then CR LF, without a banner", edited(reference_dump(bytes, 16), 2, "\n", "\r\n"), "",
       2, 74, "expected an LF line end, as line 1 has, found CR LF"},
      // The words for what was found, as messages show them.
      {"a space in a cell", edited(hex, 3, "0B 30", "0B 3 "), "", 3, 12,
       "expected a cell of 2 base-16 digits, found \"3\", then \" \"\n"},
      {"a CR in a cell", edited(hex, 3, "0B 30", "0B 3\r"), "", 3, 12,
       "expected a cell of 2 base-16 digits, found \"3\", then a CR\n"},
      {"a byte outside ASCII in a cell", edited(hex, 3, "0B 30", "0B 3\xC3"), "", 3, 12,
       "cell \"3\\xC3\" is not a base-16 byte\n"},
      {"a byte outside ASCII after a cell", edited(hex, 3, "0B 30 ", "0B 30\xC3"), "", 3, 14,
       "expected a space after cell \"30\", found the byte 0xC3\n"},
      {"a long dump in another base than BASE", banner + reference_dump(random_bytes(3000, 17), 16),
       "8", 3, 9, " is not a base-8 byte (it reads as base 16)\n"},
      {"a dump in two other bases than BASE",
       banner + reference_dump(std::string("\0\1\2\3\4\5\6\7", 8), 8), "16", 3, 11,
       "expected a space after cell \"00\", found \"0\" (it reads as base 8 and as base 10)\n"},
      {"a cell that neither octal nor decimal reads, in a line that both place alike",
       banner +
           edited(reference_dump(std::string("\0\1\2\3\4\5\6\7", 8), 8), 1, "002 003", "0A2 003"),
       "", 3, 1, "the dump reads as base 8 and as base 10, with different bytes; give its BASE"},
      {"a last line of its offset and the whole fill",
       joined({lines[0], lines[1], lines[2], lines[3], "000020" + std::string(51, ' ') + "\n"}), "",
       5, 9, "expected a cell of 2 base-16 digits, found \" \"\n"},
      {"text after a Ctrl-Z in mid-dump",
       joined({lines[0], lines[1], lines[2], "\x1A", lines[3], lines[4]}), "", 4, 1,
       "expected the offset 000010, found \"\\x1A000010\"\n"},
  };
}

// Binary digits past a whole number of bytes, by every count from one to seven.
std::vector<refusal> digit_count_refusals() {
  const std::string bits = banner + reference_dump(bytes_of_length(40), 2);
  std::vector<refusal> rows;
  // Eight digits more would be another whole byte, so the counts stop at seven. The line end is
  // then one column past the digits: three more make 323 digits and a fault in column 324.
  for (int extra = 1; extra < 8; ++extra) {
    rows.push_back({"binary digits past whole bytes",
                    edited(bits, 3, "\n", std::string(static_cast<std::size_t>(extra), '1') + "\n"),
                    "", 3, 321 + extra,
                    "expected a multiple of eight binary digits, found a line end after " +
                        std::to_string(320 + extra) + " digits\n"});
  }
  return rows;
}

TEST(Restore, RefusesEachKindOfDamageAtItsPlace) {
  int number = 0;
  std::vector<refusal> cases = refusals();
  for (const refusal& row : digit_count_refusals()) {
    cases.push_back(row);
  }
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.kind);
    // The running number gives each case a folder of its own, so the list of names at the end
    // shows what this one run left behind.
    const std::string folder = case_folder("refusal-" + std::to_string(++number));
    const std::string dump = folder + "/dump.txt";
    const std::string output = folder + "/output.bin";
    write_file(dump, c.dump);
    // An output that exists already shows whether a refused dump touched it.
    write_file(output, "what was there before");
    std::vector<std::string> args = {"-o", output, dump};
    if (*c.base != '\0') {
      args.push_back(c.base);
    }
    const program_result result = run_restore(args);
    EXPECT_EQ(result.status, 1);
    const std::string place =
        dump + ":" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": ";
    // The place has to be the very start of the message, path included, while the words may stand
    // anywhere behind it.
    EXPECT_EQ(result.err.substr(0, place.size()), place) << result.err;
    EXPECT_NE(from_text_output(result.err).find(c.says), std::string::npos) << result.err;
    EXPECT_EQ(read_file(output), "what was there before");
    // Any temporary file of the restore would show as a third name.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"dump.txt", "output.bin"}));
  }
}

TEST(Restore, OutputIsReplacedOnlyOnceTheWholeDumpHasRestored) {
  const std::string folder = case_folder("replace");
  const std::string bytes = bytes_of_length(100);
  const std::string dump = folder + "/dump.txt";
  write_file(dump, banner + reference_dump(bytes, 10));
  const std::string output = folder + "/output.bin";
  const struct {
    const char* name;
    bool exists;
  } cases[] = {{"new", false}, {"existing", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the output first makes each case start from its own state, whatever the one before
    // it left.
    std::filesystem::remove(std::filesystem::u8path(output));
    if (c.exists) {
      // The old content is more than 200 characters long, twice the 100 bytes restored, so a
      // restore that wrote over it without replacing it would leave a tail.
      write_file(output, "an older, longer content than the restored bytes will have" +
                             std::string(200, '.'));
    }
#if !defined(_WIN32)
    if (c.exists) {
      // This mode differs from what a new file gets under a usual mask, so the check below can
      // tell a kept mode from a fresh one.
      chmod(output.c_str(), 0640);
    }
#endif
    const program_result result = run_restore({"-o", output, dump});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(read_file(output) == bytes);
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"dump.txt", "output.bin"}));
#if !defined(_WIN32)
    struct stat info {};
    stat(output.c_str(), &info);
    // An output that was there keeps its mode. A new one gets what any new file gets: 0666 less
    // the mask, which the restore inherits from this process.
    EXPECT_EQ(info.st_mode & 0777, c.exists ? 0640u : 0666u & ~umask_of_this_process());
#endif
  }
}

TEST(Restore, CommandLineAndStatuses) {
  const std::string bytes = "Hi!";
  const std::string dump = scratch_file("hi.txt", reference_dump(bytes, 16));
  // BASE is taken only as it is spelled in the list, so "016" is refused like "7". Options may be
  // mixed with other arguments, "--" ends them and "-o -" means standard output. A mistake in the
  // arguments and a file that cannot be opened both give status 2; only the mistakes are followed
  // by the usage text.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* out_starts;
    const char* err_has;
    bool usage_follows;
  } cases[] = {
    {{"--help"},
     0,
     "Usage: vexlorn-restore [-o OUTPUT] [--cells-only [--loose]] DUMP [BASE]",
     "",
     false},
    {{"--version"}, 0, "vexlorn-restore " VEXLORN_VERSION, "", false},
    {{dump}, 0, "Hi!", "", false},
    {{"-o", "-", dump, "16"}, 0, "Hi!", "", false},
    {{"--", dump}, 0, "Hi!", "", false},
    {{}, 2, "", "no DUMP given", true},
    {{dump, "7"}, 2, "", "BASE must be 2, 8, 10 or 16, not 7", true},
    {{dump, "016"}, 2, "", "BASE must be 2, 8, 10 or 16, not 016", true},
    {{"--cells-only", dump}, 2, "", "--cells-only needs the dump's BASE", true},
    {{"--loose", dump, "16"}, 2, "", "--loose needs --cells-only", true},
    {{"--bogus", dump}, 2, "", "unknown option --bogus", true},
    {{dump, "16", "more"}, 2, "", "too many arguments: more", true},
    {{"-o"}, 2, "", "-o needs an OUTPUT", true},
    {{"-o", "a", "-o", "b", dump}, 2, "", "-o is given twice, the second time for b", true},
    {{"--help", dump}, 2, "", "--help takes no other argument", true},
    {{"--help", "--bogus"}, 2, "", "unknown option --bogus", true},
    {{"--version", dump}, 2, "", "--version takes no other argument", true},
    {{"-h"},
     0,
     "Usage: vexlorn-restore [-o OUTPUT] [--cells-only [--loose]] DUMP [BASE]",
     "",
     false},
#if defined(_WIN32)
    {{"/?"},
     0,
     "Usage: vexlorn-restore [-o OUTPUT] [--cells-only [--loose]] DUMP [BASE]",
     "",
     false},
#endif
    {{scratch_dir() + "/no such dump"}, 2, "", "cannot open ", false},
    {{scratch_dir()}, 2, "", "cannot open ", false},
    {{"-o", scratch_dir() + "/no such folder/out", dump}, 2, "", "cannot write ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const program_result result = run_restore(c.args);
    EXPECT_EQ(result.status, c.status);
    // Only the start of the output is compared, so an empty out_starts checks nothing of it.
    EXPECT_EQ(result.out.substr(0, std::string(c.out_starts).size()), c.out_starts);
    EXPECT_NE(from_text_output(result.err).find(c.err_has), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Usage: vexlorn-restore") != std::string::npos, c.usage_follows);
  }
}

TEST(Restore, ReadsStandardInputAsBytes) {
  const std::string bytes = bytes_of_length(33);
  // The dump has CR LF ends and 33 bytes, two complete lines and one cell. It is given without a
  // BASE, so the base must be found in a text that arrives on standard input.
  const std::string dump = scratch_file("stdin.txt", with_crlf(reference_dump(bytes, 8)));
  const program_result result = run_restore({"-"}, output_target::file, dump);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.out == bytes);
  const std::string bad = scratch_file("stdin-bad.txt", "000000  ZZ\n");
  const program_result refused = run_restore({"-", "16"}, output_target::file, bad);
  EXPECT_EQ(refused.status, 1);
  // A dump without a path is named "(standard input)". The 24 characters compared end with the
  // first two letters of the message about the cell.
  EXPECT_EQ(from_text_output(refused.err).substr(0, 24), "(standard input):1:9: ce");
}

TEST(Restore, RefusedStandardOutputIsAFailedWrite) {
  const std::string bytes = random_bytes(200000, 3);
  const std::string dump = scratch_file("large.txt", reference_dump(bytes, 16));
  // Status 2 sets a failed write apart from a damaged dump, which gives 1.
  EXPECT_EQ(run_restore({dump}, output_target::full_device).status, 2);
  // A dump whose bytes are all still buffered when it ends: only the finish can fail.
  const std::string small = scratch_file("small.txt", reference_dump("Hello", 16));
  const program_result finished = run_restore({small}, output_target::full_device);
  EXPECT_EQ(finished.status, 2);
  EXPECT_NE(finished.err.find("cannot write standard output"), std::string::npos) << finished.err;
  for (const char* text : {"--help", "--version"}) {
    SCOPED_TRACE(text);
    const program_result result = run_restore({text}, output_target::full_device);
    EXPECT_EQ(result.status, 2);
    // The two texts that need no dump must notice a refused write as well.
    EXPECT_NE(result.err.find("cannot write standard output"), std::string::npos) << result.err;
#if !defined(_WIN32)
    // A terminal takes each line as it is written: the failed write is long past when the
    // last flush finds nothing left to write.
    const program_result on_terminal = run_restore({text}, output_target::hung_up_terminal);
    EXPECT_EQ(on_terminal.status, 2);
    EXPECT_NE(on_terminal.err.find("cannot write standard output"), std::string::npos)
        << on_terminal.err;
#endif
  }
#if defined(_WIN32)
  EXPECT_EQ(run_restore({dump}, output_target::closed_pipe).status, 2);
#else
  // The write raises SIGPIPE, whose default action ends the program; 128 plus the signal's number
  // is how a shell gives such an end.
  EXPECT_EQ(run_restore({dump}, output_target::closed_pipe).status, 128 + SIGPIPE);
#endif
}

#if !defined(_WIN32)
// An endless dump to a device that takes nothing: the first failed write ends the restore,
// within the time limit by far.
TEST(Restore, AnEndlessDumpToAFullDeviceEnds) {
  // Inside the shell, $0 is the dumping program and "$@" is the restore command that follows the
  // first list. Should the restore read on in spite of the failed write, timeout would end it with
  // a status of its own, 124, and the check for 2 would fail.
  const program_result result = run_restore_after(
      {"timeout", "60", "sh", "-c", "\"$0\" /dev/zero 16 | exec \"$@\"", harness().program},
      {"-", "16"}, output_target::full_device);
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("cannot write standard output"), std::string::npos) << result.err;
}
#endif

TEST(Restore, CellsOnlyRestoresEditedCellsAndSaysWhereCharactersDisagree) {
  // The user patched bytes, in lower case, and left the character column as it was.
  const std::string bytes = bytes_of_length(40);
  const std::string dump = banner + reference_dump(bytes, 16);
  std::string patched = bytes;
  // This is the value that the byte had already: the cell only changes its letter's case. The
  // second byte really changes.
  patched[0] = '\x0b';
  patched[1] = '\xff';
  const std::string edits = edited(dump, 3, "0B 30", "0b ff");
  for (bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "CR LF" : "LF");
    const std::string path = scratch_file("edited.txt", crlf ? with_crlf(edits) : edits);
    const program_result result = run_restore({"--cells-only", path, "16"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out == patched);
    // The first cell still shows a dot as before, so it agrees. The first disagreement is the "0"
    // left for the byte 0xFF, the second character, in column 59.
    EXPECT_EQ(from_text_output(result.err),
              path +
                  ":3:59: the character column disagrees with its cells on 1 line "
                  "from here; the cells' bytes were restored\n");
  }
  // An editor trims the spaces that end a line: the cells tell the bytes.
  const std::string spaces = "Hi  " + std::string(16, ' ') + "  ";
  std::vector<std::string> trimmed = lines_of(reference_dump(spaces, 16));
  for (std::string& line : trimmed) {
    // The trim takes the newline with it, so it is put back; only the spaces are to be missing.
    // The second line then ends right after its last cell.
    line = line.substr(0, line.find_last_not_of(" \n") + 1) + "\n";
  }
  expect_restores(joined(trimmed), spaces, {"--cells-only", "16"});
  // Offsets in lower case; base 2's digits split over lines, a byte's digits too.
  const std::string long_bytes = bytes_of_length(200);
  expect_restores(edited(reference_dump(long_bytes, 16), 11, "0000A0", "0000a0"), long_bytes,
                  {"--cells-only", "16"});
  // The digits join across the line ends, the empty line included: 0100 and 1000 make 01001000,
  // the "H", and the 16 digits after them are "i" and "!".
  expect_restores("0100\n1000\n\n0110100100100001\n", "Hi!", {"--cells-only", "2"});
}

// Everything but the character column's text is checked: a typo, a cut, a missing line end,
// a line of more or fewer cells, an offset out of turn. Where --loose would take the line,
// the message says so.
TEST(Restore, CellsOnlyRefusesWhatAWholeDumpMayNotHave) {
  const std::string dump = reference_dump(bytes_of_length(40), 16);
  const std::vector<std::string> lines = lines_of(dump);
  const std::string hint = "with --loose, --cells-only takes lines of any number of cells";
  const struct {
    const char* kind;
    std::string dump;
    const char* base;
    // The part of the message after the path, from its first colon to the space before the words.
    const char* place;
    std::string says;
  } refused[] = {
      {"two spaces typed between cells", edited(dump, 1, "0B 30", "B0  07"), "16",
       ":1:13: ", "fill of a last line of 1 bytes"},
      {"a dump cut after a line", joined({lines[0]}), "16",
       ":2:1: ", "expected the line at offset 000010 or the closing newline"},
      {"a dump cut in a cell", dump.substr(0, 80), "16", ":2:7: ", "two spaces after the offset"},
      {"a dump cut in the character column", dump.substr(0, 70), "16", ":1:71: ",
       "expected the character column's 16 characters, found the end of the dump after 13"},
      {"a missing closing newline", dump.substr(0, dump.size() - 1), "16",
       ":3:66: ", "expected the line end after the character column, found the end of the dump"},
      {"a cell too many", edited(dump, 1, "0B 30", "0B 42 30"), "16",
       ":1:57: ", "expected the space before the character column, found \"3\"; " + hint},
      {"a cell too few", edited(dump, 1, "0B 30 ", "0B "), "16", ":1:55: ", hint},
      {"a missing line", joined({lines[0], lines[2]}), "16",
       ":2:1: ", "expected the offset 000010, found \"000020\"; " + hint},
      {"a cell that is no byte", "000000  41 G2 43  ABC\n", "16", ":1:12: ", "\"G2\""},
      {"an octal cell over 255", "000000  101 400\n", "8", ":1:13: ", "more than 255"},
      {"no offset", "  41 42\n", "16", ":1:1: ", "expected the offset 000000"},
      {"one space after the offset", "000000 41\n", "16", ":1:8: ", "two spaces"},
      {"an offset and no cells", "000000   48 69\n", "16", ":1:9: ", "expected a cell"},
      {"digits not a multiple of eight", "0100100\n", "2", ":2:1: ", "multiple of eight"},
      {"base 2 without its closing newline", "01001000", "2",
       ":1:9: ", "expected the line end that closes the dump"},
      {"text after a Ctrl-Z in mid-dump", joined({lines[0], "\x1A", lines[1], lines[2]}), "16",
       ":2:1: ", "expected the offset 000010"},
  };
  // The path is put before the place, so the two are checked together as the start of the message.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.kind);
    const std::string path = scratch_file("edited.txt", c.dump);
    const program_result result = run_restore({"--cells-only", path, c.base});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.substr(0, path.size() + std::string(c.place).size()), path + c.place)
        << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  }
}

// --loose reads what a hand-edited dump was before: any offset, any number of cells, the
// rest of a line not read, so that bytes can be inserted and deleted on purpose.
TEST(Restore, CellsOnlyLooseTakesInsertedAndDeletedBytes) {
  const std::string bytes = bytes_of_length(40);
  const std::string dump = banner + reference_dump(bytes, 16);
  std::string inserted = bytes;
  // The three bytes go behind the first two, where the edit below types their cells. The offsets
  // of the lines after it stay as they were, three too low for the new bytes, which --loose does
  // not mind.
  inserted.insert(2, "\x42\x43\x44");
  expect_restores(edited(dump, 3, "0B 30 ", "0B 30 42 43 44 "), inserted,
                  {"--cells-only", "--loose", "16"});
  expect_restores(without_line(dump, 4), bytes.substr(0, 16) + bytes.substr(32),
                  {"16", "--loose", "--cells-only"});
  // An offset written as "10" is too short for a strict reading, but here its value and width do
  // not count.
  std::string moved = edited(dump, 4, "000010", "10");
  expect_restores(with_crlf(moved), bytes, {"--cells-only", "--loose", "16"});
  // What is still refused with --loose: a cell that is no byte, a CR without its LF, a line with
  // an offset but no cell in its place, and text after a Ctrl-Z.
  const struct {
    const char* kind;
    std::string dump;
    const char* place;
  } refused[] = {
      {"a cell that is no byte", "000000  41 G2 43  ABC\n", ":1:12: "},
      {"a lone CR", "000000  41\r42\n", ":1:12: "},
      {"an offset and no cells", "000000   48 69\n", ":1:9: "},
      {"text after a Ctrl-Z in mid-dump",
       "000000  41\n\x1A"
       "000010  42\n",
       ":2:1: "},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.kind);
    const std::string path = scratch_file("loose.txt", c.dump);
    const program_result result = run_restore({"--cells-only", "--loose", path, "16"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.substr(0, path.size() + std::string(c.place).size()), path + c.place)
        << result.err;
  }
}

#if !defined(_WIN32)
// A dump whose reads fail part way (a terminal that hangs up) is a read error, not damage
// and not a clean end, with OUTPUT left as it was.
TEST(Restore, AReadErrorInMidDumpIsAFailedRead) {
  const struct {
    std::size_t length;  // of the dump's bytes, of which half are sent before the hang-up
    bool to_file;
  } cases[] = {{300, false}, {300, true}, {150000, false}};  // the last past the first buffer
  for (const auto& c : cases) {
    const std::string dump = banner + reference_dump(bytes_of_length(c.length), 16);
    // Half of the dump is sent, so the failure comes while the restore still waits for more and
    // cannot pass for the end of the file.
    const std::string sent = dump.substr(0, dump.size() / 2);
    const bool to_file = c.to_file;
    SCOPED_TRACE(std::to_string(sent.size()) + (to_file ? " to -o OUTPUT" : " to standard output"));
    const std::string folder = case_folder(to_file ? "read-error-o" : "read-error");
    const std::string output = folder + "/out.bin";
    write_file(output, "kept");
    // The terminal's name is known only once it has been opened, so the command is built by this
    // function when the name is there. The name also comes back through `device`, for the message
    // to be compared.
    const auto command_for = [&](const std::string& device) {
      return to_file ? restore_command({"-o", output, device, "16"})
                     : restore_command({device, "16"});
    };
    std::string device;
    const program_result result = run_on_failing_terminal(command_for, sent, 0, device);
    // Status 1 would say that the dump is damaged, although nothing is wrong with the part that
    // arrived.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "vexlorn-restore: cannot read " + device + ": Input/output error\n");
    EXPECT_EQ(read_file(output), "kept");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"out.bin"}));
  }
}

TEST(Restore, AnInterruptedRestoreLeavesNothingBehind) {
  // The one empty prefix runs the restore directly. Any further entry is a command to put before
  // it.
  std::vector<std::vector<std::string>> ways = {{}};
#if defined(VEXLORN_FAULT_INJECTION)
  // A file system without unnamed files: the new bytes have a hidden name to remove.
  ways.push_back({"env", "LD_PRELOAD=" VEXLORN_FAULT_INJECTION, "VEXLORN_FAULT=tmpfile"});
#endif
  for (const auto& prefix : ways) {
    SCOPED_TRACE(prefix.empty() ? "unnamed file" : "hidden name");
    // The default action of each of these signals ends the process, so each one could leave a
    // half-written file behind.
    for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                              SIGXCPU, SIGVTALRM, SIGPROF}) {
      SCOPED_TRACE(signal_number);
      const std::string folder = case_folder("interrupted-" + std::to_string(signal_number) +
                                             (prefix.empty() ? "" : "-hidden"));
      const std::string output = folder + "/output.bin";
      write_file(output, "kept");
      // Only the banner is sent, so the restore is waiting for the dump itself when the signal
      // comes.
      const int status = interrupt_restore(folder, output, banner, signal_number, prefix);
      // The program still has to end as one that the signal killed, not with a status of its own.
      EXPECT_EQ(status, 128 + signal_number);
      EXPECT_EQ(read_file(output), "kept");
      EXPECT_EQ(names_in(folder), (std::vector<std::string>{"output.bin"}));  // the FIFO went
    }
  }
#if defined(VEXLORN_FAULT_INJECTION)
  {
    // A signal that arrives ignored (nohup) stays ignored: the restore goes on and finishes.
    SCOPED_TRACE("an ignored SIGHUP, hidden name");
    const std::string folder = case_folder("interrupted-ignored");
    const std::string output = folder + "/output.bin";
    write_file(output, "kept");
    const std::string rest = reference_dump("Hi!", 16);
    // An ignored signal stays ignored across exec, so the trap in the shell reaches the restore.
    // The rest of the dump is handed over this time, as the restore has to live on and finish.
    const int status =
        interrupt_restore(folder, output, banner, SIGHUP,
                          {"sh", "-c", "trap '' HUP && exec \"$@\"", "sh", "env",
                           "LD_PRELOAD=" VEXLORN_FAULT_INJECTION, "VEXLORN_FAULT=tmpfile"},
                          &rest);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(output), "Hi!");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"output.bin"}));
  }
  {
    // `ulimit -t` sets both CPU limits, whose hard one kills: the hidden name must go first.
    SCOPED_TRACE("a CPU limit, hidden name");
    const std::string folder = case_folder("cpu-limit");
    const std::string output = folder + "/output.bin";
    write_file(output, "kept");
    // The limit of two seconds holds for each process in the pipe. The endless dump in base 2
    // keeps the restore busy until it is reached, and --core=0 keeps SIGXCPU from leaving a core
    // file.
    const program_result result = run_restore_after(
        {"prlimit", "--cpu=2", "--core=0", "sh", "-c", "\"$0\" /dev/zero 2 | exec \"$@\"",
         harness().program, "env", "LD_PRELOAD=" VEXLORN_FAULT_INJECTION, "VEXLORN_FAULT=tmpfile"},
        {"-o", output, "--cells-only", "-", "2"});
    // An end by the hard limit would show as 128 + SIGKILL, with no chance to remove the hidden
    // name.
    EXPECT_EQ(result.status, 128 + SIGXCPU);
    EXPECT_EQ(read_file(output), "kept");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"output.bin"}));
  }
#endif
  // Nothing can clean up after SIGKILL: only an unnamed file leaves nothing behind.
  const std::string folder = case_folder("interrupted-kill");
  const std::string output = folder + "/output.bin";
  write_file(output, "kept");
  // No prefix is given, so this run uses the way that needs no name on the disk.
  EXPECT_EQ(interrupt_restore(folder, output, banner, SIGKILL), 128 + SIGKILL);
  EXPECT_EQ(read_file(output), "kept");
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"output.bin"}));
}
#endif

// Each damaged dump of a table made from dumps in every base (cuts and one changed
// character at places spread over them) is refused with the same message whether BASE is
// given or told by the dump; only where nothing tells the base is it asked for, rarely.
TEST(Restore, PlacesAFaultAloneAsWithItsBase) {
  const std::string bytes = bytes_of_length(40) + random_bytes(20, 11);
  int damaged = 0;
  int asked = 0;
  for (int base : bases) {
    const std::string dump = banner + reference_dump(bytes, base);
    std::vector<std::string> variants;
    // The step is a little more than a 23rd of the dump, which gives at most 23 places in each
    // base. Starting at 1 keeps the cuts from being empty.
    for (std::size_t at = 1; at < dump.size(); at += dump.size() / 23 + 1) {
      variants.push_back(dump.substr(0, at));
      // Each text takes the place of one character; the empty one deletes it.
      for (const char* change : {"X", " ", "\t", "7", ""}) {
        variants.push_back(dump.substr(0, at) + change + dump.substr(at + 1));
      }
    }
    for (const std::string& variant : variants) {
      const std::string path = scratch_file("damaged.txt", variant);
      const program_result given = run_restore({path, std::to_string(base)});
      // Some changes do no damage, such as a space put where a space was. These are passed over.
      if (given.status == 0) {
        continue;
      }
      SCOPED_TRACE("base " + std::to_string(base) + ": " + given.err);
      ++damaged;
      const program_result told = run_restore({path});
      EXPECT_EQ(told.status, 1);
      if (told.err.find("give its BASE") != std::string::npos) {
        ++asked;
        continue;
      }
      // With the wrong BASE for a text, the message ends with a note on the base that it does read
      // as. A reading that found the base by itself has no such note, so it is cut off, and the
      // newline behind it put back, before the two are compared.
      const std::size_t note = given.err.rfind(" (it reads as base");
      EXPECT_EQ(told.err, note == std::string::npos ? given.err : given.err.substr(0, note) + "\n");
    }
  }
  // These two limits keep the test from becoming hollow: enough variants must really be damaged,
  // and BASE may be asked for in at most one of twenty.
  EXPECT_GT(damaged, 400);
  EXPECT_LE(asked * 20, damaged);
}

// Short dumps, of one or two lines, tell their base by little: a damaged offset, a cell
// short of a digit, a damaged binary digit. Told, the fault is still where BASE given puts
// it; where the text could begin a dump in several bases, BASE is asked for.
TEST(Restore, PlacesAFaultOfAShortDumpAsWithItsBase) {
  // In the last row, position 12 is the first digit of the second cell (six digits of offset, two
  // spaces, and "011 " before it), so 048 becomes 48.
  const struct {
    const char* kind;
    std::string text;
    int base;
  } cases[] = {
      {"a damaged binary digit", "0110001X\n", 2},
      {"seven binary digits", "0110011\n", 2},
      {"a character for an offset's digit", "X00000  02 06 00" + std::string(41, ' ') + "...\n",
       16},
      {"an offset a digit short",
       "00000  0A F7 AC 0A C7 E5 5A 57" + std::string(26, ' ') + "......ZW\n", 16},
      {"a tab in the offset's spaces",
       "000000\t 157 143 236 357 036 330" + std::string(42, ' ') + "oc....\n", 8},
      {"a cell a digit short", "000000  157 143 236 35 036 330" + std::string(42, ' ') + "oc....\n",
       8},
      {"a digit for the offset's space",
       "000000 9004 003 002 006 006 002 003 006 004 003 007 000 006 002" + std::string(10, ' ') +
           "..............\n",
       10},
      {"two lines, one cell a digit short",
       reference_dump(bytes_of_length(20), 10).replace(12, 1, ""), 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string path = scratch_file("short.txt", c.text);
    const program_result given = run_restore({path, std::to_string(c.base)});
    const program_result told = run_restore({path});
    EXPECT_EQ(given.status, 1);
    // Both runs read the same path, so the whole messages can be compared, place included.
    EXPECT_EQ(told.err, given.err);
  }
  for (const char* cut : {"000000  23", "000000  0", "000000 ", "00000"}) {
    SCOPED_TRACE(cut);
    const program_result told = run_restore({scratch_file("cut.txt", cut)});
    EXPECT_EQ(told.status, 1);
    // These cuts leave so little that either answer is right: asking for the base, or placing the
    // missing spaces, which is the same fault in every base with offsets.
    EXPECT_TRUE(told.err.find("give its BASE") != std::string::npos ||
                told.err.find("expected two spaces after the offset") != std::string::npos)
        << told.err;
  }
}

TEST(Restore, StandardOutputGetsEveryLineBeforeTheFault) {
  const std::string bytes = random_bytes(80000, 5);
  std::vector<std::string> lines = lines_of(reference_dump(bytes, 16));
  // The 80000 bytes make 5000 lines. Keeping 4998 of them puts the bad line deep in the dump,
  // where earlier bytes may have been written out long before.
  lines.resize(4998);
  lines.push_back("garbage\n");
  const std::string path = scratch_file("cut-short.txt", joined(lines));
  const program_result result = run_restore({path});
  EXPECT_EQ(result.status, 1);
  // The 4998 * 16 = 79968 bytes before the fault must all be there, those still in a buffer when
  // it is found included. With -o, a refused dump leaves the output alone instead.
  EXPECT_TRUE(result.out == bytes.substr(0, 4998 * 16)) << result.out.size() << " bytes";
}

// What Windows shells and editors do to a text file: a byte-order mark before it, UTF-16LE
// from PowerShell's >, a final Ctrl-Z from copy. Counted in characters, a fault is where
// it is in the plain dump.
TEST(Restore, ReadsADumpAsWindowsToolsSaveIt) {
  const std::string bytes = bytes_of_length(40);
  const auto utf16 = [](const std::string& text) {
    // The byte-order mark FF FE comes first, then each character as its low byte and a zero. That
    // is right for ASCII text, which is all that a dump holds.
    std::string units = "\xFF\xFE";
    for (char c : text) {
      units += c;
      units += '\0';
    }
    return units;
  };
  for (int base : bases) {
    SCOPED_TRACE(base);
    const std::string dump = with_crlf(banner + reference_dump(bytes, base));
    const std::string b = std::to_string(base);
    expect_restores("\xEF\xBB\xBF" + dump, bytes);
    expect_restores(utf16(dump), bytes);
    expect_restores(dump + "\x1A", bytes);
    // Here the Ctrl-Z is a UTF-16 character of two bytes, as against the single byte added after
    // the conversion below.
    expect_restores(utf16(dump + "\x1A"), bytes, {"--cells-only", b});
    expect_restores(utf16(dump) + "\x1A", bytes);  // copy /a's Ctrl-Z, one byte
    expect_restores("\xEF\xBB\xBF" + dump, bytes, {"--cells-only", b});
  }
  // Faults are placed as the user sees the text: the first line's columns start after the
  // byte-order mark, and a UTF-16 character outside ASCII is no digit, whatever its low byte.
  const std::string damaged =
      edited(with_crlf(banner + reference_dump(bytes, 16)), 4, "000010", "000011");
  // This dump has no banner, so the damaged cell is on the line that the byte-order mark begins.
  // Column 12 is the place of cell 1 without the mark; counting its bytes would move it.
  const std::string first_damaged =
      edited(with_crlf(reference_dump(bytes, 16)), 1, "0B 30", "0B 3G");
  std::string outside_ascii = utf16(with_crlf(reference_dump(bytes, 16)));
  outside_ascii[3] = '\x01';  // the first "0", U+0030, becomes U+0130
  const struct {
    std::string text;
    const char* place;
  } cases[] = {
      {"\xEF\xBB\xBF" + damaged, ":4:1: "},
      {utf16(damaged), ":4:1: "},
      {"\xEF\xBB\xBF" + first_damaged, ":1:12: "},
      {utf16(first_damaged), ":1:12: "},
      {outside_ascii, ":1:1: "},
      // A byte more than whole UTF-16 characters, after a whole dump or alone.
      {utf16(with_crlf(banner + reference_dump(bytes, 16))) + "v", ":6:1: "},
      {"\xFF\xFE"
       "v",
       ":1:1: "},
  };
  for (const auto& c : cases) {
    const std::string path = scratch_file("marked.txt", c.text);
    const program_result result = run_restore({path});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.substr(0, path.size() + std::strlen(c.place)), path + c.place)
        << result.err;
  }
}

#if !defined(_WIN32)
TEST(Restore, AMessageIsOneLineWhateverTheName) {
  // The name holds a newline, an escape sequence for red text and the control character 9B, both
  // as a single byte and in its UTF-8 form C2 9B.
  const std::string path = scratch_dir() + "/line\nend \x1B[31mred\x9B" + "\xC2\x9B.txt";
  write_file(path, "damaged\n");
  const program_result result = run_restore({path, "16"});
  EXPECT_EQ(result.status, 1);
  // The one newline left is the message's own; the one in the name has to be shown as a backslash
  // and an "n".
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_NE(result.err.find("line\\nend \\x1B[31mred\\x9B\\xC2\\x9B.txt:1:1: "), std::string::npos)
      << result.err;
}

// Every message that names an argument shows its control characters escaped.
TEST(Restore, EveryMessageShowsANameEscaped) {
  // A raw escape character would reach the user's terminal as a command, and a raw newline would
  // split the message in two.
  const std::string name = "\x1B[31m\n";
  const std::string shown = "\\x1B[31m\\n";
  const std::string dump = scratch_file("escaped.txt", reference_dump("Hi!", 16));
  const struct {
    const char* kind;
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {"an unknown option", {"--" + name, dump}, "unknown option --" + shown + "\n"},
      {"a DUMP that cannot be opened",
       {scratch_dir() + "/" + name},
       "cannot open " + scratch_dir() + "/" + shown + ": "},
      {"an OUTPUT that cannot be written",
       {"-o", scratch_dir() + "/" + name + "/out", dump},
       "cannot write " + scratch_dir() + "/" + shown + "/out: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const program_result result = run_restore(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    // Finding the escaped form does not rule out that the raw name stands elsewhere in the
    // message, so the escape character itself must be absent.
    EXPECT_EQ(result.err.find('\x1B'), std::string::npos) << result.err;
  }
  // A DUMP whose reads fail: a link by that name to a terminal that hangs up.
  const std::string link = case_folder("escaped-read") + "/" + name;
  std::string device;
  const program_result result = run_on_failing_terminal(
      [&](const std::string& terminal) {
        // The link can be made only once the terminal has its name. The message must show the
        // argument as given, which is the link and not the device behind it.
        std::filesystem::create_symlink(terminal, link);
        return restore_command({link, "16"});
      },
      reference_dump("Hi!", 16).substr(0, 10), 0, device);
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("cannot read " + link.substr(0, link.size() - name.size()) + shown),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find('\x1B'), std::string::npos) << result.err;
}
#endif

}  // namespace

// SPDX-License-Identifier: MIT
// vexlorn-restore on damaged dumps: each refused with status 1 at its line and column, the
// same whether BASE is given or told, and OUTPUT left exactly as it was.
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

namespace {

const std::string banner = reference_banner(VEXLORN_VERSION);
// The bases that the variants test below goes through; base 2 differs from the other three in that
// its dump is one line of digits with no offsets and no character column.
const int bases[] = {2, 8, 10, 16};

// Damaged dumps: each is refused with status 1 and its place, and an existing OUTPUT is
// left exactly as it was, with nothing beside it.
struct refusal {
  // A label for the trace of a failing row; it plays no part in the run.
  const char* kind;
  // A std::string and not a C string because some rows hold NUL bytes, such as the UTF-16 ones,
  // which are built with an explicit length so that they do not end at the first NUL.
  std::string dump;
  // Some dumps cannot tell: the byte 8 alone has the octal cell 010, which is 10 in decimal, so
  // the row for it expects a message that asks for BASE.
  const char* base;  // "" to let the dump tell
  // Line and column count from 1. The column is where the message puts the fault, which can lie
  // after the edit: "0B 31" for "0B 30" changes column 13, but is noticed at column 59, where the
  // character still shows "0".
  int line;
  int column;
  // A piece of the message, looked for anywhere in it. A piece that ends with a newline also pins
  // the end of the message, so that a hint added after it fails the row.
  std::string says;
};

std::string with_line_repeated(const std::string& text, std::size_t number) {
  std::vector<std::string> lines = lines_of(text);
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(number), lines.at(number - 1));
  return joined(lines);
}

// The text with CR LF line ends, but for line `number`, which ends with CR and an "x".
std::string crlf_with_bad_line_end(const std::string& text, std::size_t number) {
  // The text is split before it is damaged, while the lines still end with LF. Once the LF is
  // gone, the line runs on into the next one and could no longer be picked out by its number.
  std::vector<std::string> lines = lines_of(with_crlf(text));
  std::string& line = lines.at(number - 1);
  // lines_of keeps the line ends, so the last character here is the LF of CR LF. In a full base 16
  // line the CR is at column 74 and the "x" at column 75, as the row that uses this expects.
  line.back() = 'x';
  return joined(lines);
}

// Builds the table from one sound dump per base, with one damage to a row, so that the place
// expected follows from the layout of the dump. A new row needs its line and column worked out
// from the undamaged text, the banner's two lines included.
std::vector<refusal> refusals() {
  // Forty bytes: two complete lines and one of eight, on lines 3 to 5 after the banner.
  const std::string bytes = bytes_of_length(40);
  // A base 16 line has six offset digits, two spaces, sixteen cells of three columns, a space and
  // the characters. Cell n, from 0, starts at column 9 + 3n, the characters at column 58, and the
  // line end of a full line is at column 74. The last line has 8 cells, so 25 spaces of fill
  // follow its cell text and trailing space, and its line end is at column 66.
  const std::string hex = banner + reference_dump(bytes, 16);
  // Octal cells have three digits, which can say more than a byte holds: 413 is 267 and 400 is
  // 256, the first value over the limit.
  const std::string octal = banner + reference_dump(bytes, 8);
  const std::string bits = banner + reference_dump(bytes, 2);
  // Line n of the dump is lines[n - 1], its line end included: lines[0] and lines[1] are the
  // banner. Cutting lines[3] to 30 characters leaves one digit of the cell that starts at column 9
  // + 3 * 7 = 30.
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
  // With 320 digits the dump is a whole number of bytes, so the digits added below are exactly the
  // surplus.
  const std::string bits = banner + reference_dump(bytes_of_length(40), 2);
  std::vector<refusal> rows;
  // Eight more digits would be another whole byte and no fault of this kind, so the count stops at
  // seven.
  for (int extra = 1; extra < 8; ++extra) {
    // The extra digits go in before the line end, which is where the fault is noticed: with 3
    // extra there are 323 digits and the line end is at column 324, that is 321 + 3.
    rows.push_back({"binary digits past whole bytes",
                    edited(bits, 3, "\n", std::string(static_cast<std::size_t>(extra), '1') + "\n"),
                    "", 3, 321 + extra,
                    "expected a multiple of eight binary digits, found a line end after " +
                        std::to_string(320 + extra) + " digits\n"});
  }
  return rows;
}

// Runs the program once per row with -o and compares what it said and what it left in the folder.
// The rows are independent, so a failure in one does not stop the others.
TEST(Restore, RefusesEachKindOfDamageAtItsPlace) {
  int number = 0;
  std::vector<refusal> cases = refusals();
  for (const refusal& row : digit_count_refusals()) {
    cases.push_back(row);
  }
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.kind);
    // A folder per row, numbered because kinds can repeat, keeps the listing at the end free of
    // files from other rows.
    const std::string folder = case_folder("refusal-" + std::to_string(++number));
    const std::string dump = folder + "/dump.txt";
    const std::string output = folder + "/output.bin";
    write_file(dump, c.dump);
    // OUTPUT exists beforehand with known content, so that a truncated, replaced or removed file
    // shows.
    write_file(output, "what was there before");
    std::vector<std::string> args = {"-o", output, dump};
    // An empty base means that no argument is passed at all, which is not the same as passing an
    // empty one.
    if (*c.base != '\0') {
      args.push_back(c.base);
    }
    const program_result result = run_restore(args);
    EXPECT_EQ(result.status, 1);
    // The message must begin with the path as it was given, then line and column. The closing
    // colon and space keep column 5 from matching 57.
    const std::string place =
        dump + ":" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": ";
    EXPECT_EQ(result.err.substr(0, place.size()), place) << result.err;
    EXPECT_NE(from_text_output(result.err).find(c.says), std::string::npos) << result.err;
    EXPECT_EQ(read_file(output), "what was there before");
    // The exact list of names also catches a temporary file left beside OUTPUT, which reading
    // OUTPUT alone would miss.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"dump.txt", "output.bin"}));
  }
}

// Each damaged dump of a table made from dumps in every base (cuts and one changed
// character at places spread over them) is refused with the same message whether BASE is
// given or told by the dump; only where nothing tells the base is it asked for, rarely.
TEST(Restore, PlacesAFaultAloneAsWithItsBase) {
  // Sixty bytes: three full lines and one of twelve where lines hold sixteen. The seeds are fixed,
  // so the variants are the same on each run.
  const std::string bytes = bytes_of_length(40) + random_bytes(20, 11);
  int damaged = 0;
  int asked = 0;
  for (int base : bases) {
    const std::string dump = banner + reference_dump(bytes, base);
    std::vector<std::string> variants;
    // The step is just over a 23rd of the dump, which gives at most 23 places whatever its length.
    // Starting at 1 keeps a cut from being empty, and staying below the size keeps at + 1 valid
    // for substr.
    for (std::size_t at = 1; at < dump.size(); at += dump.size() / 23 + 1) {
      variants.push_back(dump.substr(0, at));
      // The first four replace the character at the place, and the empty one deletes it, which
      // shifts the rest of the line.
      for (const char* change : {"X", " ", "\t", "7", ""}) {
        variants.push_back(dump.substr(0, at) + change + dump.substr(at + 1));
      }
    }
    for (const std::string& variant : variants) {
      // Both runs read the same path, since the messages begin with it and are compared whole.
      const std::string path = scratch_file("damaged.txt", variant);
      const program_result given = run_restore({path, std::to_string(base)});
      // A change can leave a sound dump, for instance a "7" put where a "7" stood; there is no
      // fault to compare then.
      if (given.status == 0) {
        continue;
      }
      SCOPED_TRACE("base " + std::to_string(base) + ": " + given.err);
      ++damaged;
      const program_result told = run_restore({path});
      EXPECT_EQ(told.status, 1);
      // Asking for BASE is an accepted answer but has its own text, so it is counted and not
      // compared.
      if (told.err.find("give its BASE") != std::string::npos) {
        ++asked;
        continue;
      }
      // With BASE given, the message may end by naming the base that the dump does read as, which
      // has no place when the dump told its base. The note is cut off and the newline put back:
      // "not a base-8 byte (it reads as base 16)" becomes "not a base-8 byte".
      const std::size_t note = given.err.rfind(" (it reads as base");
      EXPECT_EQ(told.err, note == std::string::npos ? given.err : given.err.substr(0, note) + "\n");
    }
  }
  // Without a lower bound the test would pass even if nearly all the variants restored and nothing
  // was compared.
  EXPECT_GT(damaged, 400);
  // At most one in twenty may be asked about: of 401 damaged dumps, 20 pass and 21 do not.
  // Multiplying avoids the rounding of an integer division.
  EXPECT_LE(asked * 20, damaged);
}

// Short dumps, of one or two lines, tell their base by little: a damaged offset, a cell
// short of a digit, a damaged binary digit. Told, the fault is still where BASE given puts
// it; where the text could begin a dump in several bases, BASE is asked for.
TEST(Restore, PlacesAFaultOfAShortDumpAsWithItsBase) {
  const struct {
    const char* kind;
    // The fills are counted so that the stated damage is the sole one: in base 16, 16 characters
    // and 41 spaces put the first character at column 58, and in base 8, 31 and 42 put it at
    // column 74. The last row drops index 12, the first digit of the second decimal cell, so 048
    // becomes 48.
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
    // Stricter than the test above: the messages must be equal as they stand, so neither a note
    // about another base nor a request for BASE passes here.
    EXPECT_EQ(told.err, given.err);
  }
  // These stop before the first line has shown a whole cell and its characters, so little or
  // nothing sets one base apart from another: "23" may be a base 16 cell or the start of a longer
  // one.
  for (const char* cut : {"000000  23", "000000  0", "000000 ", "00000"}) {
    SCOPED_TRACE(cut);
    const program_result told = run_restore({scratch_file("cut.txt", cut)});
    EXPECT_EQ(told.status, 1);
    // Either answer will do, as a text that ends within the offset or its two spaces can be
    // faulted there without knowing the base.
    EXPECT_TRUE(told.err.find("give its BASE") != std::string::npos ||
                told.err.find("expected two spaces after the offset") != std::string::npos)
        << told.err;
  }
}

}  // namespace

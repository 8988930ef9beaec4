// SPDX-License-Identifier: MIT
// vexlorn-restore on dumps edited by hand: --cells-only restores the cells' bytes and says
// where the characters disagree, --loose takes inserted and deleted bytes, and what a
// whole dump may not have is still refused.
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

TEST(Restore, CellsOnlyRestoresEditedCellsAndSaysWhereCharactersDisagree) {
  // The user patched bytes, in lower case, and left the character column as it was.
  const std::string bytes = bytes_of_length(40);
  const std::string dump = banner + reference_dump(bytes, 16);
  std::string patched = bytes;
  patched[0] = '\x0b';
  patched[1] = '\xff';
  const std::string edits = edited(dump, 3, "0B 30", "0b ff");
  for (bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "CR LF" : "LF");
    const std::string path = scratch_file("edited.txt", crlf ? with_crlf(edits) : edits);
    const program_result result = run_restore({"--cells-only", path, "16"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out == patched);
    EXPECT_EQ(from_text_output(result.err),
              path +
                  ":3:59: the character column disagrees with its cells on 1 line "
                  "from here; the cells' bytes were restored\n");
  }
  // An editor trims the spaces that end a line: the cells tell the bytes.
  const std::string spaces = "Hi  " + std::string(16, ' ') + "  ";
  std::vector<std::string> trimmed = lines_of(reference_dump(spaces, 16));
  for (std::string& line : trimmed) {
    line = line.substr(0, line.find_last_not_of(" \n") + 1) + "\n";
  }
  expect_restores(joined(trimmed), spaces, {"--cells-only", "16"});
  // Offsets in lower case; base 2's digits split over lines, a byte's digits too.
  const std::string long_bytes = bytes_of_length(200);
  expect_restores(edited(reference_dump(long_bytes, 16), 11, "0000A0", "0000a0"), long_bytes,
                  {"--cells-only", "16"});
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
  inserted.insert(2, "\x42\x43\x44");
  expect_restores(edited(dump, 3, "0B 30 ", "0B 30 42 43 44 "), inserted,
                  {"--cells-only", "--loose", "16"});
  expect_restores(without_line(dump, 4), bytes.substr(0, 16) + bytes.substr(32),
                  {"16", "--loose", "--cells-only"});
  std::string moved = edited(dump, 4, "000010", "10");
  expect_restores(with_crlf(moved), bytes, {"--cells-only", "--loose", "16"});
  const struct {
    const char* kind;
    std::string dump;
    const char* base;
    const char* place;
    const char* says;
  } refused[] = {
      {"a cell that is no byte", "000000  41 G2 43  ABC\n", "16", ":1:12: ", "\"G2\""},
      {"a lone CR", "000000  41\r42\n", "16", ":1:12: ", "expected LF after CR"},
      {"an offset and no cells", "000000   48 69\n", "16", ":1:9: ", "expected a cell"},
      {"text after a Ctrl-Z in mid-dump",
       "000000  41\n\x1A"
       "000010  42\n",
       "16", ":2:1: ", "expected an offset"},
      {"an octal cell over 255", "000000  101 400\n", "8", ":1:13: ", "more than 255"},
      {"one space after the offset", "000000 101 102\n", "8", ":1:8: ", "two spaces"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.kind);
    const std::string path = scratch_file("loose.txt", c.dump);
    const program_result result = run_restore({"--cells-only", "--loose", path, c.base});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.substr(0, path.size() + std::string(c.place).size()), path + c.place)
        << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  }
}

// A hand-edited dump needs no BASE where only one base reads it, and the empty lines that
// editors and terminals leave after it hold no byte: --cells-only takes them.
TEST(Restore, CellsOnlyTellsTheBaseAndTakesEmptyLinesAfterTheDump) {
  const std::string bytes = bytes_of_length(40);
  const std::string dump = banner + reference_dump(bytes, 16);
  const std::string edits = edited(dump, 3, "0B 30", "C0 FF");
  std::string patched = bytes;
  patched[0] = '\xC0';
  patched[1] = '\xFF';
  const std::string path = scratch_file("told.txt", edits + "\n\n");
  const program_result told = run_restore({"--cells-only", path});
  EXPECT_EQ(told.status, 0) << told.err;
  EXPECT_TRUE(told.out == patched);
  const program_result strict = run_restore({scratch_file("strict.txt", dump + "\n\n")});
  EXPECT_EQ(strict.status, 1);
  EXPECT_NE(strict.err.find("--cells-only takes empty lines after the dump"), std::string::npos)
      << strict.err;
  // A fragment, edited, patches without BASE too.
  const std::string file = scratch_file("told.bin", bytes);
  const std::string fragment = scratch_file("told-fragment.txt", lines_of(edits)[2]);
  const program_result patch = run_restore({"--patch", file, "--cells-only", fragment});
  EXPECT_EQ(patch.status, 0) << patch.err;
  EXPECT_TRUE(read_file(file) == patched);
}

// What editors and terminals do to a dump is named after the place, in both readings.
TEST(Restore, RefusalsSayWhatAnEditorOrATerminalDid) {
  const std::string dump = banner + reference_dump(bytes_of_length(40), 16);
  std::string wrapped;  // as fold -w 60 or a terminal of 60 columns copies it
  for (const std::string& line : lines_of(dump)) {
    for (std::size_t at = 0; at < line.size(); at += 60) {
      wrapped += line.substr(at, 60);
      if (at + 60 < line.size() && line.substr(at + 60) != "\n") {
        wrapped += "\n";
      }
    }
  }
  const struct {
    const char* kind;
    std::string dump;
    const char* says;
  } cases[] = {
      {"wrapped at 60 columns", wrapped, "the line looks wrapped at column 60"},
      {"a tab", edited(dump, 4, "000010  ", "000010\t"),
       "a tab stands where vexlorn writes spaces"},
      {"an indented line", edited(dump, 4, "000010", " 000010"), "the line is indented"},
      {"a typescript",
       "Script started on 2027-01-03 05:31:19+00:00 [COMMAND=\"cat d\"]\n" + dump +
           "\nScript done on 2027-01-03 05:31:19+00:00 [COMMAND_EXIT_CODE=\"0\"]\n",
       "the header that script writes before a typescript"},
  };
  for (const auto& c : cases) {
    for (const bool cells_only : {false, true}) {
      SCOPED_TRACE(std::string(c.kind) + (cells_only ? ", cells-only" : ""));
      const std::string path = scratch_file("damaged.txt", c.dump);
      const program_result result =
          cells_only ? run_restore({"--cells-only", path, "16"}) : run_restore({path});
      EXPECT_EQ(result.status, 1);
      EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
      EXPECT_EQ(result.err.find("--loose"), std::string::npos) << result.err;
    }
  }
  // --loose is offered where it would take the line: one of fifteen cells.
  const std::string fifteen = scratch_file("fifteen.txt", edited(dump, 3, "0B 30 ", "0B "));
  const program_result short_line = run_restore({"--cells-only", fifteen, "16"});
  EXPECT_NE(short_line.err.find("with --loose"), std::string::npos) << short_line.err;
}

}  // namespace

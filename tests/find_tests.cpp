// SPDX-License-Identifier: MIT
// vexlorn-find, run as a user runs it: the lines of the whole dump that hold a pattern's
// matches, each once and in order, across lines and the program's own buffers, from files
// and pipes; the output patches as it is; colour only where asked or on a terminal.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "expect_text.h"
#include "reference_dump.h"
#include "run_program.h"

namespace {

// Matches as grep -o finds them: leftmost first, not overlapping.
std::vector<std::size_t> matches_in(const std::string& bytes, const std::string& pattern) {
  std::vector<std::size_t> found;
  for (std::size_t at = bytes.find(pattern); at != std::string::npos;
       at = bytes.find(pattern, at + pattern.size())) {
    found.push_back(at);
  }
  return found;
}

// The whole dump's lines that hold a byte of a match, each once, in order.
std::string lines_with_matches(const std::string& bytes, const std::string& pattern, int base) {
  const std::vector<std::string> lines = lines_of(reference_dump(bytes, base));
  std::set<std::size_t> wanted;
  for (const std::size_t at : matches_in(bytes, pattern)) {
    for (std::size_t i = at; i < at + pattern.size(); ++i) {
      wanted.insert(i / 16);
    }
  }
  std::string text;
  for (const std::size_t line : wanted) {
    text += lines.at(line);
  }
  return text;
}

// What a coloured text is with its colour sequences taken out.
std::string without_colour(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b') {
      i = text.find('m', i);
      continue;
    }
    plain += text[i];
  }
  return plain;
}

// A megabyte and a bit of bytes with "GLIBC_2." planted: at offset 0, across a line's end,
// in consecutive lines, across the program's first megabyte, and ending at the last byte.
std::string planted_bytes() {
  std::string bytes;
  for (std::size_t i = 0; i < (std::size_t{1} << 20) + 100; ++i) {
    bytes += static_cast<char>('a' + (i * 7 + i / 13) % 26);
  }
  for (const std::size_t at : {std::size_t{0}, std::size_t{29}, std::size_t{40},
                               (std::size_t{1} << 20) - 3, (std::size_t{1} << 20) + 20}) {
    bytes.replace(at, 8, "GLIBC_2.");
  }
  bytes.replace(bytes.size() - 8, 8, "GLIBC_2.");
  return bytes;
}

TEST(Find, ShowsTheLinesOfEveryMatchInEveryBase) {
  const std::string bytes = planted_bytes();
  const std::string file = scratch_file("find-planted.bin", bytes);
  ASSERT_EQ(matches_in(bytes, "GLIBC_2.").size(), 6U);
  for (const int base : {8, 10, 16}) {
    SCOPED_TRACE("base " + std::to_string(base));
    const std::string expected = lines_with_matches(bytes, "GLIBC_2.", base);
    const program_result found = run_find({file, std::to_string(base), "GLIBC_2."});
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_PRED_FORMAT2(same_text, as_text_output(expected), found.out);
    const program_result piped =
        run_find({"-", std::to_string(base), "GLIBC_2."}, output_target::file, file);
    EXPECT_PRED_FORMAT2(same_text, as_text_output(expected), piped.out);
    const program_result hex = run_find({"--hex", file, std::to_string(base), "47 4c49 42 43"});
    EXPECT_PRED_FORMAT2(same_text, as_text_output(lines_with_matches(bytes, "GLIBC", base)),
                        hex.out);
  }
  const program_result count = run_find({"--count", file, "16", "GLIBC_2."});
  EXPECT_EQ(count.status, 0);
  EXPECT_EQ(count.out, as_text_output("6\n"));
  const program_result none = run_find({file, "16", "no such text"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  const program_result none_counted = run_find({"--count", file, "16", "no such text"});
  EXPECT_EQ(none_counted.status, 1);
  EXPECT_EQ(none_counted.out, as_text_output("0\n"));
}

// Matches do not overlap, as grep -o's do not: "aaa" in "aaaaaaa" is two matches.
TEST(Find, MatchesDoNotOverlap) {
  const std::string bytes = std::string(20, 'x') + "aaaaaaa" + std::string(30, 'x');
  const std::string file = scratch_file("find-overlap.bin", bytes);
  EXPECT_EQ(run_find({"--count", file, "16", "aaa"}).out, as_text_output("2\n"));
  EXPECT_EQ(run_find({file, "16", "aaa"}).out,
            as_text_output(lines_with_matches(bytes, "aaa", 16)));
}

// What find prints is a fragment: one cell edited in it patches that byte and no other.
TEST(Find, ItsLinesPatchAsTheyAre) {
  std::string bytes = std::string(100, '\0');
  bytes.replace(30, 4, "\xDE\xAD\xBE\xEF");
  const std::string file = scratch_file("find-patch.bin", bytes);
  const program_result found = run_find({"--hex", file, "16", "deadbeef"});
  ASSERT_EQ(found.status, 0) << found.err;
  std::vector<std::string> lines = lines_of(found.out);
  ASSERT_EQ(lines.size(), 2U);   // the match crosses a line's end
  lines[1].replace(8, 2, "11");  // offset 32's byte
  const std::string fragment = scratch_file("find-patch.txt", joined(lines));
  const program_result patched = run_restore({"--patch", file, "--cells-only", fragment, "16"});
  EXPECT_EQ(patched.status, 0) << patched.err;
  std::string expected = bytes;
  expected[32] = '\x11';
  EXPECT_TRUE(read_file(file) == expected);
}

#if !defined(_WIN32)
// A read that fails part way is trouble, status 2, for find and for diff alike, whatever
// was shown before it.
TEST(Find, AReadErrorIsTrouble) {
  const std::string bytes = "GLIBC_2." + bytes_of_length(40);
  const std::string other = scratch_file("read-error-other.bin", bytes);
  for (const bool diff : {false, true}) {
    SCOPED_TRACE(diff ? "diff" : "find");
    std::string device;
    const program_result result = run_on_failing_terminal(
        [&](const std::string& name) {
          return diff ? diff_command({name, other, "16"}) : find_command({name, "16", "GLIBC"});
        },
        bytes, 0, device);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("cannot read " + device + ": Input/output error"), std::string::npos)
        << result.err;
  }
}
#endif

TEST(Find, CommandLineAndStatuses) {
  const std::string file = scratch_file("find-args.bin", "some bytes");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* err_has;
  } cases[] = {
      {{file, "16", "bytes"}, 0, ""},
      {{"--version"}, 0, ""},
      {{file, "2", "bytes"}, 2, "base 2 has no lines"},
      {{file, "7", "bytes"}, 2, "BASE must be 8, 10 or 16, not 7"},
      {{file, "16"}, 2, "no PATTERN given"},
      {{file, "16", ""}, 2, "PATTERN has no bytes"},
      {{"--hex", file, "16", "DEA"}, 2, "--hex takes whole pairs of hex digits, not DEA"},
      {{"--hex", file, "16", "D EA"}, 2, "whole pairs"},
      {{"--hex", file, "16", "GG"}, 2, "--hex takes pairs of hex digits, not GG"},
      {{"--color=sometimes", file, "16", "x"}, 2, "--color takes auto, always or never"},
      {{"--bogus", file, "16", "x"}, 2, "unknown option --bogus"},
      {{scratch_dir() + "/no such file", "16", "x"}, 2, "cannot open "},
      {{scratch_dir(), "16", "x"}, 2, "cannot open "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const program_result result = run_find(c.args);
    EXPECT_EQ(result.status, c.status);
    if (*c.err_has == '\0') {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(from_text_output(result.err).find(c.err_has), std::string::npos) << result.err;
    }
  }
  EXPECT_EQ(run_find({file, "16", "bytes"}, output_target::full_device).status, 2);
}

// Colour where it is asked for, or on a terminal; under it, the same text.
TEST(Find, ColourOnlyWhereAskedOrOnATerminal) {
  const std::string bytes = planted_bytes().substr(0, 200);
  const std::string file = scratch_file("find-colour.bin", bytes);
  const program_result plain = run_find({file, "16", "GLIBC"});
  const program_result coloured = run_find({"--color=always", file, "16", "GLIBC"});
  EXPECT_NE(coloured.out.find("\x1b[01;31m47\x1b[m"), std::string::npos) << coloured.out;
  EXPECT_EQ(without_colour(coloured.out), plain.out);
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(run_find({"--color=auto", file, "16", "GLIBC"}).out, plain.out);
#if !defined(_WIN32)
  // On a terminal (script gives the program one), auto colours unless NO_COLOR is set.
  const std::vector<std::string> words = find_command({file, "16", "GLIBC"});
  std::string command;
  for (const std::string& word : words) {
    command += "'" + word + "' ";
  }
  const program_result terminal =
      run_command_line({"script", "-q", "-e", "-c", command, "/dev/null"});
  EXPECT_NE(terminal.out.find("\x1b[01;31m"), std::string::npos) << terminal.out;
  const program_result no_colour =
      run_command_line({"env", "NO_COLOR=1", "script", "-q", "-e", "-c", command, "/dev/null"});
  EXPECT_EQ(no_colour.out.find("\x1b[01;31m"), std::string::npos) << no_colour.out;
#endif
}

}  // namespace

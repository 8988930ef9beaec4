// SPDX-License-Identifier: MIT
#include "reference_dump.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>

// Builds the text of a byte dump straight from printf formats and compares long texts. For bases
// other than 2, reference_dump writes each line as an offset, sixteen cells or blanks in their
// place, and a character column; base 2 is one unbroken run of bits. compare_text finds the first
// byte where two texts part, then shows the lines around it through the clipping helpers below.
// Nothing here keeps state between calls.
char reference_shown_char(unsigned char value) {
  // The C locale is every program's locale until it calls setlocale.
  return value < 0x80 && std::isprint(value) != 0 ? static_cast<char>(value) : '.';
}

// Byte 10 gives "00001010" in base 2, with no space after it, "0A " in base 16 and "012 " in base
// 8. Any other base falls through to decimal, "010 ".
std::string reference_cell(unsigned char value, int base) {
  if (base == 2) {
    std::string bits;
    for (int weight = 128; weight > 0; weight /= 2) {
      bits += (value & weight) != 0 ? '1' : '0';
    }
    return bits;
  }
  const char* format = base == 16 ? "%.2X " : base == 8 ? "%.3o " : "%.3d ";
  char cell[16];
  std::snprintf(cell, sizeof cell, format, static_cast<int>(value));
  return cell;
}

std::string reference_offset(std::uint64_t offset, int base) {
  // Six digits are the least, not the most: an offset above 0xFFFFFF widens the field and moves
  // the rest of its line right.
  const char* format = base == 16  ? "%.06" PRIX64 "  "
                       : base == 8 ? "%.06" PRIo64 "  "
                                   : "%.06" PRIu64 "  ";
  char field[64];
  std::snprintf(field, sizeof field, format, offset);
  return field;
}

std::string reference_dump(const std::string& bytes, int base) {
  std::string text;
  if (base == 2) {
    for (unsigned char value : bytes) {
      text += reference_cell(value, 2);
    }
    return text + "\n";
  }
  // Cells of one base are all equally wide, so the cell of 0 gives the blank's width: three in
  // base 16, four in 8 and 10.
  const std::string fill(reference_cell(0, base).size(), ' ');
  for (std::size_t start = 0; start < bytes.size(); start += 16) {
    text += reference_offset(start, base);
    const std::string line = bytes.substr(start, 16);
    for (unsigned char value : line) {
      text += reference_cell(value, base);
    }
    // A last line of 5 bytes gets 11 blanks, so its character column starts where those of the
    // full lines do.
    for (std::size_t missing = line.size(); missing < 16; ++missing) {
      text += fill;
    }
    text += ' ';
    for (unsigned char value : line) {
      text += reference_shown_char(value);
    }
    // A short last line gets its newline from the return below. After a full one that newline adds
    // an empty line: 16 bytes end in two newlines, and no bytes at all give just one.
    if (line.size() == 16) {
      text += '\n';
    }
  }
  return text + "\n";
}

std::string reference_banner(const std::string& version) {
  return "vexlorn " + version +
         " - prints a file as its bytes in base 2, 8, 10 or 16\n"
         "Written by the vexlorn developers\n";
}

std::string with_crlf(const std::string& text) {
  std::string translated;
  for (char c : text) {
    if (c == '\n') {
      translated += '\r';
    }
    translated += c;
  }
  return translated;
}

namespace {

constexpr std::size_t context_lines = 2;
// Counts bytes of the text, not characters shown: an escaped byte takes four.
constexpr std::size_t clip_width = 100;

// Where line `number` (from 0) of text starts, or npos past the last.
std::size_t line_start(const std::string& text, std::size_t number) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < number && at != std::string::npos; ++i) {
    at = text.find('\n', at);
    at = at == std::string::npos ? at : at + 1;
  }
  return at;
}

// Line `number` of text, clipped to a window around column; control characters escaped so
// that a stray CR or NUL shows.
std::string clipped_line(const std::string& text, std::size_t number, std::size_t column) {
  const std::size_t start = line_start(text, number);
  if (start == std::string::npos || start > text.size()) {
    return "(no such line)";
  }
  // Without a further newline find gives npos, the largest value, so min picks the end of the
  // text.
  const std::size_t end = std::min(text.find('\n', start), text.size());
  // Column 70 gives 20, so bytes 20 to 119 of the line are shown.
  const std::size_t from = column > clip_width / 2 ? column - clip_width / 2 : 0;
  std::string shown = from > 0 ? "..." : "";
  for (std::size_t i = start + from; i < end && i < start + from + clip_width; ++i) {
    // Unsigned, because a byte from 0x80 up could be negative as a char and pass for a control
    // character.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  if (start + from + clip_width < end) {
    shown += "...";
  }
  return shown;
}

}  // namespace

text_difference compare_text(const std::string& expected, const std::string& actual) {
  if (expected == actual) {
    return {true, ""};
  }
  // This form of mismatch doesn't check the second text's end, so the range stops at the shorter
  // length. Where one text begins the other, they part at that length.
  const auto parted = std::mismatch(
      expected.begin(),
      expected.begin() + static_cast<std::ptrdiff_t>(std::min(expected.size(), actual.size())),
      actual.begin());
  const auto at = static_cast<std::size_t>(parted.first - expected.begin());
  const auto line = static_cast<std::size_t>(std::count(expected.begin(), parted.first, '\n'));
  const std::size_t column = at - line_start(expected, line);
  std::string report = "texts differ from line " + std::to_string(line + 1) + ", column " +
                       std::to_string(column + 1) + " (expected " +
                       std::to_string(expected.size()) + " bytes, got " +
                       std::to_string(actual.size()) + ")\n";
  const std::size_t first = line > context_lines ? line - context_lines : 0;
  // The larger newline count, so that lines which only one text has are reported too.
  const std::size_t last_line =
      static_cast<std::size_t>(std::max(std::count(expected.begin(), expected.end(), '\n'),
                                        std::count(actual.begin(), actual.end(), '\n')));
  for (std::size_t n = first; n <= std::min(line + context_lines, last_line); ++n) {
    const std::string want = clipped_line(expected, n, column);
    const std::string got = clipped_line(actual, n, column);
    const std::string label = "  line " + std::to_string(n + 1);
    if (want == got) {
      report += label + ":          " + want + "\n";
    } else {
      report += label + " expected: " + want + "\n" + label + " actual:   " + got + "\n";
    }
  }
  return {false, report};
}

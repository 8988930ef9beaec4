// SPDX-License-Identifier: MIT
#include "dump_parser.h"

#include <cstdint>

#include "reference_dump.h"

namespace {

// Anything that is not a digit gives 99, above every base in use, so the caller's single test
// against base rejects it along with digits too large for the base, such as 8 in base 8.
int digit_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return 99;  // lower-case hex digits are a fault too
}

// Reads a number of exactly `width` digits in base at text[at]; false if any is not a digit.
bool read_number(const std::string& text, std::size_t at, std::size_t width, int base,
                 std::uint64_t& value) {
  // Checked before any character is read; value is left untouched here, so callers look at it only
  // after a true result.
  if (at + width > text.size()) {
    return false;
  }
  value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const int digit = digit_value(text[at + i]);
    if (digit >= base) {
      return false;
    }
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  return true;
}

std::string where(std::size_t offset) {
  return " in the line at offset " + std::to_string(offset);
}

std::string find_binary_fault(const std::string& text, const std::string& bytes) {
  // The exact length is settled first, which keeps every eight-digit read below inside the text.
  // With no bytes, only a lone newline passes.
  if (text.size() != bytes.size() * 8 + 1 || text.back() != '\n') {
    return "base 2: expected one line of " + std::to_string(bytes.size() * 8) + " digits";
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::uint64_t value = 0;
    if (!read_number(text, i * 8, 8, 2, value) || value != static_cast<unsigned char>(bytes[i])) {
      return "base 2: byte " + std::to_string(i) + " reads back wrong";
    }
  }
  return "";
}

// One line of sixteen (or, last, fewer) bytes starting at text[at]; advances at past it.
std::string find_line_fault(const std::string& text, std::size_t& at, int base,
                            const std::string& bytes, std::size_t offset) {
  // A cell is its digits and one space: two digits in base 16, three in bases 8 and 10.
  const std::size_t cell_width = base == 16 ? 3 : 4;
  // The caller keeps offset below bytes.size(), so the subtraction cannot wrap; 40 bytes at offset
  // 32 leave 8.
  const std::size_t count = bytes.size() - offset < 16 ? bytes.size() - offset : 16;

  std::size_t digits = 0;
  while (at + digits < text.size() && text[at + digits] != ' ' && text[at + digits] != '\n') {
    ++digits;
  }
  std::uint64_t value = 0;
  if (digits < 6 || !read_number(text, at, digits, base, value) || value != offset) {
    return "offset field reads back wrong" + where(offset);
  }
  // Zeros pad an offset only up to six digits, so a longer one must start with a nonzero digit.
  if (digits > 6 && text[at] == '0') {
    return "an offset of more than six digits has a leading zero" + where(offset);
  }
  // In base 16 with a six-digit offset and at 0, cells start at 8, the character column at 8 + 48
  // + 1 = 57, and a full line ends at 73.
  const std::size_t cells_start = at + digits + 2;
  const std::size_t column_start = cells_start + 16 * cell_width + 1;
  const std::size_t line_end = column_start + count;
  // This must come before the checks below: they index the text without bounds tests of their own,
  // and all their positions lie before line_end.
  if (line_end >= text.size() || text[line_end] != '\n') {
    return "line has the wrong length" + where(offset);
  }
  if (text.compare(at + digits, 2, "  ") != 0) {
    return "offset field is not followed by two spaces" + where(offset);
  }
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t cell = cells_start + k * cell_width;
    const auto byte = static_cast<unsigned char>(bytes[offset + k]);
    if (!read_number(text, cell, cell_width - 1, base, value) || value != byte ||
        text[cell + cell_width - 1] != ' ') {
      return "cell " + std::to_string(k) + " reads back wrong" + where(offset);
    }
    if (text[column_start + k] != reference_shown_char(byte)) {
      return "character " + std::to_string(k) + " is wrong" + where(offset);
    }
  }
  // A full line has just the one separating space here; 8 bytes in base 16 leave 25 blanks, from
  // 32 up to 57.
  for (std::size_t i = cells_start + count * cell_width; i < column_start; ++i) {
    if (text[i] != ' ') {
      return "fill before the character column is not blank" + where(offset);
    }
  }
  at = line_end + 1;
  return "";
}

}  // namespace

std::string find_dump_fault(const std::string& text, int base, const std::string& bytes) {
  if (base == 2) {
    return find_binary_fault(text, bytes);
  }
  std::size_t at = 0;
  for (std::size_t offset = 0; offset < bytes.size(); offset += 16) {
    const std::string fault = find_line_fault(text, at, base, bytes, offset);
    if (!fault.empty()) {
      return "base " + std::to_string(base) + ": " + fault;
    }
  }
  // A complete last line is followed by the closing newline, which leaves an empty line.
  const std::string rest = text.substr(at);
  // Comparing the whole rest also catches extra text after the dump. For no bytes the loop never
  // runs, and the text must be a single newline.
  if (rest != (bytes.size() % 16 == 0 ? "\n" : "")) {
    return "base " + std::to_string(base) + ": the dump does not end with its closing newline";
  }
  return "";
}

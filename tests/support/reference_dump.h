// SPDX-License-Identifier: MIT
// The dump as printf with the documented formats writes it: an oracle for every test,
// written apart from the program's tables.
#pragma once

#include <cstdint>
#include <string>

// The character column's rule: printable ASCII in the C locale, every other byte a dot.
char reference_shown_char(unsigned char value);

// One byte cell, its trailing space included ("%.3o ", "%.3d ", "%.2X "; eight bits in
// base 2).
std::string reference_cell(unsigned char value, int base);

// One offset field ("%.06o  ", "%.06d  ", "%.06X  " on a 64-bit offset).
std::string reference_offset(std::uint64_t offset, int base);

// The whole dump of bytes in base, closing newline included.
std::string reference_dump(const std::string& bytes, int base);

// The banner that every run of vexlorn VERSION writes first.
std::string reference_banner(const std::string& version);

// Text with each newline turned into CR LF, as a Windows text stream writes it.
std::string with_crlf(const std::string& text);

// Makes a comparison of long texts say briefly where they part: the first differing line
// (its number, both versions, clipped around the first differing column), the lines around
// it, and both lengths, instead of both texts whole.
struct text_difference {
  bool same;
  std::string report;
};
text_difference compare_text(const std::string& expected, const std::string& actual);

// SPDX-License-Identifier: MIT
// What a vexlorn dump is made of, stated once for the program that writes dumps and the one
// that reads them back: the banner and messages around a dump, and the layout of each base.
#pragma once

#include <array>
#include <cstddef>

// The banner's two lines: "vexlorn VERSION - DESCRIPTION", then the credit. Macros, so
// that the writer can join them with the version its build supplies into one literal.
#define VEXLORN_NAME "vexlorn"
#define VEXLORN_DESCRIPTION "prints a file as its bytes in base 2, 8, 10 or 16"
#define VEXLORN_CREDIT "Written by the vexlorn developers"

// What the program writes instead of a dump, or after one that could not be finished.
constexpr const char* usage_text =
    "Usage: vexlorn filename base_output_type\n"
    "Example: vexlorn myfile.exe 16\n"
    "Output Types:\n"
    "2 - Binary\n"
    "8 - Octal\n"
    "10 - Decimal\n"
    "16 - Hex\n";
constexpr const char* open_error_text = "Error opening ";
constexpr const char* read_error_text = "Error reading ";

// Bytes shown on one line of the octal, decimal and hexadecimal layouts.
constexpr int bytes_per_line = 16;
// An offset field has at least this many digits, zero-filled, and more when it needs them.
constexpr int offset_min_digits = 6;
// The digits of every base, upper case.
constexpr char digit_chars[] = "0123456789ABCDEF";

// Everything that sets one base's layout apart, one row a base. The cell texts, the cell
// and fill widths and the offset digits are all derived from it.
struct base_layout {
  unsigned radix;   // the output base
  int cell_digits;  // digits of a byte cell, zero-filled
  bool has_lines;   // offset fields, a space after each cell, the character column and
                    // line ends; base 2 has none of them
};

// One object for the whole program, so that a row is known by its address.
inline constexpr base_layout layouts[] = {
    {2, 8, false},
    {8, 3, true},
    {10, 3, true},
    {16, 2, true},
};
constexpr std::size_t layout_count = sizeof layouts / sizeof layouts[0];

// A cell's width: its digits and the space that follows them. The fill of a missing cell
// in an incomplete last line is as wide.
constexpr int cell_length(const base_layout& layout) {
  return layout.cell_digits + (layout.has_lines ? 1 : 0);
}

// The row of base, or nullptr for a base without a layout.
constexpr const base_layout* find_layout(int base) {
  for (const base_layout& layout : layouts) {
    if (static_cast<int>(layout.radix) == base) {
      return &layout;
    }
  }
  return nullptr;
}

// Every cell text fits in eight characters (base 2 needs all of them). Padding each to
// eight lets a cell be copied with one fixed-size move.
constexpr std::size_t cell_padded = 8;
using cell_chars = std::array<char, cell_padded>;
using cell_table = std::array<cell_chars, 256>;
using cell_tables_type = std::array<cell_table, layout_count>;

// Cell texts are fixed per base, so the compiler computes them once: the digits of each
// byte value, zero-filled, then a space where the base has lines.
constexpr cell_tables_type make_cell_tables() {
  cell_tables_type tables{};
  for (std::size_t row = 0; row < layout_count; ++row) {
    const base_layout& layout = layouts[row];
    for (unsigned value = 0; value < tables[row].size(); ++value) {
      cell_chars& cell = tables[row][value];
      unsigned rest = value;
      for (int d = layout.cell_digits - 1; d >= 0; --d) {
        cell[static_cast<std::size_t>(d)] = digit_chars[rest % layout.radix];
        rest /= layout.radix;
      }
      if (layout.has_lines) {
        cell[static_cast<std::size_t>(layout.cell_digits)] = ' ';
      }
    }
  }
  return tables;
}

inline constexpr cell_tables_type cell_tables = make_cell_tables();

// The character column shows printable ASCII as itself, whatever the locale, and every
// other byte as a dot.
constexpr bool is_shown_char(unsigned char value) {
  return value >= 0x20 && value <= 0x7E;
}

// Plain arithmetic, so that a whole line of them compiles to a few vector instructions.
constexpr char shown_char(unsigned char value) {
  return is_shown_char(value) ? static_cast<char>(value) : '.';
}

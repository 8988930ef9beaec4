// SPDX-License-Identifier: MIT
// What a dump looks like: offset fields, byte cells, fill and the character column.
#include <array>
#include <cstddef>
#include <cstring>

#include "dump_engine.h"
#include "platform_stdio.h"

namespace {

constexpr char digit_chars[] = "0123456789ABCDEF";
constexpr int offset_min_digits = 6;

// Every cell text fits in eight characters (base 2 needs all of them). Padding each to
// eight lets a cell be copied with one fixed-size move.
constexpr std::size_t cell_padded = 8;
using cell_chars = std::array<char, cell_padded>;
using cell_table = std::array<cell_chars, 256>;

// Cell texts are fixed per base, so the compiler computes them once.
constexpr cell_table make_cell_table(unsigned radix, int digits, bool spaced) {
  cell_table table{};
  for (unsigned value = 0; value < table.size(); ++value) {
    cell_chars& cell = table[value];
    unsigned rest = value;
    for (int d = digits - 1; d >= 0; --d) {
      cell[static_cast<std::size_t>(d)] = digit_chars[rest % radix];
      rest /= radix;
    }
    if (spaced) {
      cell[static_cast<std::size_t>(digits)] = ' ';
    }
  }
  return table;
}

constexpr cell_table binary_cells = make_cell_table(2, 8, false);
constexpr cell_table octal_cells = make_cell_table(8, 3, true);
constexpr cell_table decimal_cells = make_cell_table(10, 3, true);
constexpr cell_table hex_cells = make_cell_table(16, 2, true);

// A missing cell of an incomplete last line is as wide as a cell, all spaces.
constexpr cell_chars blank_cell = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

constexpr bool is_printable_ascii(unsigned char value) {
  return value >= 0x20 && value <= 0x7E;
}

// What the character column shows for a byte. Plain arithmetic, so that a whole line of
// them compiles to a few vector instructions.
constexpr char shown_char(unsigned char value) {
  return is_printable_ascii(value) ? static_cast<char>(value) : '.';
}

struct base_layout {
  int output_base;
  const cell_table* cells;
  int cell_length;  // trailing space included; a missing cell's fill is as wide
  bool has_lines;   // offset fields, character column and line ends; base 2 has none
};

constexpr base_layout layouts[] = {
    {2, &binary_cells, 8, false},
    {8, &octal_cells, 4, true},
    {10, &decimal_cells, 4, true},
    {16, &hex_cells, 3, true},
};

constexpr int highest_base = 16;
using layout_by_base = std::array<const base_layout*, static_cast<std::size_t>(highest_base) + 1>;

// Indexed by the base itself, so that finding a layout is one load.
constexpr layout_by_base index_layouts() {
  layout_by_base index{};
  for (const base_layout& layout : layouts) {
    index[static_cast<std::size_t>(layout.output_base)] = &layout;
  }
  return index;
}

constexpr layout_by_base layout_index = index_layouts();

// The helpers below run for every byte; they are forced inline so that, with the base a
// constant at the call, the layout and the copy sizes fold away.
VEXLORN_ALWAYS_INLINE const base_layout* find_layout(int output_base) {
  if (output_base < 0 || output_base > highest_base) {
    return nullptr;
  }
  // cppcheck-suppress CastIntegerToAddressAtReturn ; the table holds pointers: cppcheck
  // misreads the element type of a constexpr std::array built by a function.
  return layout_index[static_cast<std::size_t>(output_base)];
}

// Writes the first length characters of text. When the buffer has room the whole padded
// array is copied, a fixed-size move, and only length characters are kept.
template <std::size_t padded>
VEXLORN_ALWAYS_INLINE void write_field(const std::array<char, padded>& text, int length) {
  std::FILE* const out = stdout;
  if (has_room(out, padded)) {
    char* cursor = output_cursor(out);
    std::memcpy(cursor, text.data(), padded);
    commit_output(out, cursor + length);
    return;
  }
  for (int i = 0; i < length; ++i) {
    write_char(text[static_cast<std::size_t>(i)], out);
  }
}

// The cell of one byte: its digits in the layout's base, then a space except in base 2.
VEXLORN_ALWAYS_INLINE void write_cell(const base_layout& layout, unsigned char value) {
  write_field((*layout.cells)[value], layout.cell_length);
}

// Two digits at a time halve the divisions of an offset field.
template <std::size_t radix>
constexpr std::array<std::array<char, 2>, radix * radix> make_digit_pairs() {
  std::array<std::array<char, 2>, radix * radix> pairs{};
  for (std::size_t value = 0; value < pairs.size(); ++value) {
    pairs[value] = {digit_chars[value / radix], digit_chars[value % radix]};
  }
  return pairs;
}

template <std::size_t radix>
constexpr std::array<std::array<char, 2>, radix * radix> digit_pairs = make_digit_pairs<radix>();

// A radix known at compile time turns the divisions into shifts or multiplications, and the
// six digits that every offset has into straight-line code.
template <std::uint64_t radix>
int format_offset_digits(std::uint64_t byte_offset, char* field) {
  constexpr std::uint64_t pair_radix = radix * radix;
  constexpr std::uint64_t six_digit_limit = pair_radix * pair_radix * pair_radix;
  int digits = offset_min_digits;
  for (std::uint64_t rest = byte_offset / six_digit_limit; rest != 0; rest /= radix) {
    ++digits;
  }
  char* digit = field + digits;
  for (int i = 0; i < offset_min_digits / 2; ++i) {
    digit -= 2;
    std::memcpy(digit, digit_pairs<radix>[byte_offset % pair_radix].data(), 2);
    byte_offset /= pair_radix;
  }
  while (digit != field) {
    *--digit = digit_chars[byte_offset % radix];
    byte_offset /= radix;
  }
  field[digits] = ' ';
  field[digits + 1] = ' ';
  return digits + 2;
}

// Once a line: kept out of line so that the per-byte path stays small enough to inline.
VEXLORN_NOINLINE void write_offset_field(std::uint64_t byte_offset, int output_base) {
  std::array<char, max_offset_field> field{};
  write_field(field, format_offset_field(byte_offset, output_base, field.data()));
}

// One space, then the sixteen bytes of a complete line as characters.
VEXLORN_NOINLINE void write_line_end(const unsigned char* line) {
  using column_text = std::array<char, static_cast<std::size_t>(bytes_per_line) + 1>;
  column_text column;
  column[0] = ' ';
  for (std::size_t i = 1; i < column.size(); ++i) {
    column[i] = shown_char(line[i - 1]);
  }
  write_field(column, static_cast<int>(column.size()));
  write_char('\n', stdout);
}

}  // namespace

bool is_shown_char(unsigned char value) {
  return is_printable_ascii(value);
}

void emit_char(unsigned char value) {
  write_char(shown_char(value), stdout);
}

field_text cell_text_of(int output_base, unsigned char value) {
  const base_layout* layout = find_layout(output_base);
  return {(*layout->cells)[value].data(), layout->cell_length};
}

int format_offset_field(std::uint64_t byte_offset, int output_base, char* field) {
  switch (output_base) {
    case 8:
      return format_offset_digits<8>(byte_offset, field);
    case 10:
      return format_offset_digits<10>(byte_offset, field);
    default:
      return format_offset_digits<16>(byte_offset, field);
  }
}

void emit_byte(unsigned char value, int output_base, int line_position, const unsigned char* line,
               std::uint64_t byte_offset) {
  const base_layout* layout = find_layout(output_base);
  if (layout == nullptr) {
    return;
  }
  if (layout->has_lines && byte_offset % bytes_per_line == 0) {
    write_offset_field(byte_offset, output_base);
  }
  write_cell(*layout, value);
  if (layout->has_lines && line_position == 0) {
    write_line_end(line);
  }
}

void emit_tail(const unsigned char* line, int count, int output_base) {
  const base_layout* layout = find_layout(output_base);
  if (layout == nullptr || !layout->has_lines) {
    return;
  }
  for (int missing = bytes_per_line - count; missing > 0; --missing) {
    write_field(blank_cell, layout->cell_length);
  }
  write_char(' ', stdout);
  for (int i = 0; i < count; ++i) {
    emit_char(line[i]);
  }
}

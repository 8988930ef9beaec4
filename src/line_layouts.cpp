// What a dump looks like: offset fields, byte cells, fill and the character column.
#include <array>

#include "dump_engine.h"
#include "platform_stdio.h"

namespace {

constexpr char digit_chars[] = "0123456789ABCDEF";
constexpr int offset_min_digits = 6;

using cell_table = std::array<cell_text, 256>;

// Cell texts are fixed per base, so they are computed once, by the compiler.
constexpr cell_table make_cell_table(unsigned radix, int digits, bool spaced) {
  cell_table table{};
  for (unsigned value = 0; value < table.size(); ++value) {
    cell_text& cell = table[value];
    unsigned rest = value;
    for (int d = digits - 1; d >= 0; --d) {
      cell.chars[d] = digit_chars[rest % radix];
      rest /= radix;
    }
    cell.length = digits;
    if (spaced) {
      cell.chars[cell.length++] = ' ';
    }
  }
  return table;
}

constexpr cell_table binary_cells = make_cell_table(2, 8, false);
constexpr cell_table octal_cells = make_cell_table(8, 3, true);
constexpr cell_table decimal_cells = make_cell_table(10, 3, true);
constexpr cell_table hex_cells = make_cell_table(16, 2, true);

struct base_layout {
  int output_base;
  const cell_table* cells;
  const char* fill;  // written once for each missing cell of an incomplete last line
  bool has_lines;    // offset fields, character column and line ends; base 2 has none
};

constexpr base_layout layouts[] = {
    {2, &binary_cells, "", false},
    {8, &octal_cells, "    ", true},
    {10, &decimal_cells, "    ", true},
    {16, &hex_cells, "   ", true},
};

const base_layout* find_layout(int output_base) {
  for (const base_layout& layout : layouts) {
    if (layout.output_base == output_base) {
      return &layout;
    }
  }
  return nullptr;
}

void write_text(const char* text) {
  for (; *text != '\0'; ++text) {
    write_char(*text, stdout);
  }
}

void write_cell(const cell_text& cell) {
  for (int i = 0; i < cell.length; ++i) {
    write_char(cell.chars[i], stdout);
  }
}

void write_offset_field(std::uint64_t byte_offset, int output_base) {
  char field[max_offset_field];
  const int length = format_offset_field(byte_offset, output_base, field);
  for (int i = 0; i < length; ++i) {
    write_char(field[i], stdout);
  }
}

// One space, then the first count bytes of the line as characters.
void write_char_column(const unsigned char* line, int count) {
  write_char(' ', stdout);
  for (int i = 0; i < count; ++i) {
    emit_char(line[i]);
  }
}

}  // namespace

bool is_shown_char(unsigned char value) { return value >= 0x20 && value <= 0x7E; }

void emit_char(unsigned char value) {
  write_char(is_shown_char(value) ? static_cast<char>(value) : '.', stdout);
}

const cell_text& cell_text_of(int output_base, unsigned char value) {
  return (*find_layout(output_base)->cells)[value];
}

int format_offset_field(std::uint64_t byte_offset, int output_base, char* field) {
  const auto radix = static_cast<std::uint64_t>(output_base);
  char reversed[max_offset_field];
  int digits = 0;
  do {
    reversed[digits++] = digit_chars[byte_offset % radix];
    byte_offset /= radix;
  } while (byte_offset != 0);

  int length = 0;
  for (int pad = digits; pad < offset_min_digits; ++pad) {
    field[length++] = '0';
  }
  while (digits > 0) {
    field[length++] = reversed[--digits];
  }
  field[length++] = ' ';
  field[length++] = ' ';
  return length;
}

void emit_byte(unsigned char value, int output_base, int line_position,
               const unsigned char* line, std::uint64_t byte_offset) {
  const base_layout* layout = find_layout(output_base);
  if (layout == nullptr) {
    return;
  }
  if (layout->has_lines && byte_offset % bytes_per_line == 0) {
    write_offset_field(byte_offset, output_base);
  }
  write_cell((*layout->cells)[value]);
  if (layout->has_lines && line_position == 0) {
    write_char_column(line, bytes_per_line);
    write_char('\n', stdout);
  }
}

void emit_tail(const unsigned char* line, int count, int output_base) {
  const base_layout* layout = find_layout(output_base);
  if (layout == nullptr || !layout->has_lines) {
    return;
  }
  for (int missing = bytes_per_line - count; missing > 0; --missing) {
    write_text(layout->fill);
  }
  write_char_column(line, count);
}

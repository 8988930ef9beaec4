// SPDX-License-Identifier: MIT
// What a dump looks like: offset fields, byte cells, fill and the character column.
#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "dump_engine.h"
#include "platform_file_buffer.h"

namespace {

// The one way from a base to its layout: calls visit with the index of output_base's row
// as a compile-time constant, and does nothing for a base without one. With the base a
// constant at the call, as in each copy of the reading loop, the search folds away.
template <typename visitor, std::size_t... index>
VEXLORN_ALWAYS_INLINE void visit_layout_rows(int output_base, visitor&& visit,
                                             std::index_sequence<index...> /*rows*/) {
  const unsigned base = static_cast<unsigned>(output_base);
  (void)((base == layouts[index].radix &&
          (visit(std::integral_constant<std::size_t, index>{}), true)) ||
         ...);
}

template <typename visitor>
VEXLORN_ALWAYS_INLINE void visit_layout(int output_base, visitor&& visit) {
  visit_layout_rows(output_base, std::forward<visitor>(visit),
                    std::make_index_sequence<layout_count>{});
}

// A missing cell of an incomplete last line, all spaces; as much of it as a cell of the
// layout is long is written.
constexpr cell_chars blank_cell = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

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

// The cell of one byte in the layout of row: its digits, then a space where the base has
// lines.
template <std::size_t row>
VEXLORN_ALWAYS_INLINE void write_cell(unsigned char value) {
  write_field(cell_tables[row][value], cell_length(layouts[row]));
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
template <std::size_t row>
VEXLORN_NOINLINE void write_offset_field(std::uint64_t byte_offset) {
  std::array<char, max_offset_field> field{};
  write_field(field, format_offset_digits<layouts[row].radix>(byte_offset, field.data()));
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

void emit_char(unsigned char value) {
  write_char(shown_char(value), stdout);
}

field_text cell_text_of(int output_base, unsigned char value) {
  field_text text{nullptr, 0};
  visit_layout(output_base, [&](auto row) {
    text = {cell_tables[row][value].data(), cell_length(layouts[row])};
  });
  return text;
}

int format_offset_field(std::uint64_t byte_offset, int output_base, char* field) {
  int length = 0;
  visit_layout(output_base, [&](auto row) {
    length = format_offset_digits<layouts[row].radix>(byte_offset, field);
  });
  return length;
}

void emit_byte(unsigned char value, int output_base, int line_position, const unsigned char* line,
               std::uint64_t byte_offset) {
  visit_layout(output_base, [&](auto row) {
    if constexpr (layouts[row].has_lines) {
      if (byte_offset % bytes_per_line == 0) {
        write_offset_field<row>(byte_offset);
      }
    }
    write_cell<row>(value);
    if constexpr (layouts[row].has_lines) {
      if (line_position == 0) {
        write_line_end(line);
      }
    }
  });
}

void emit_tail(const unsigned char* line, int count, int output_base) {
  visit_layout(output_base, [&](auto row) {
    if constexpr (!layouts[row].has_lines) {
      return;
    }
    for (int missing = bytes_per_line - count; missing > 0; --missing) {
      write_field(blank_cell, cell_length(layouts[row]));
    }
    write_char(' ', stdout);
    for (int i = 0; i < count; ++i) {
      emit_char(line[i]);
    }
  });
}

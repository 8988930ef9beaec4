// SPDX-License-Identifier: MIT
// What a dump looks like: offset fields, byte cells, fill and the character column.
#include <algorithm>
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

// Longest offset field: 22 octal digits of a 64-bit offset, then two spaces.
constexpr std::size_t max_offset_field = 24;
static_assert(max_offset_field <= sizeof(offset_text{}.chars), "an offset field fits its text");

// What a line of a layout can take of its reserved room: the offset field's move, the
// cells (the last one's padded move), the character column and the line end.
constexpr std::size_t line_room_used(const base_layout& layout) {
  const auto cell = static_cast<std::size_t>(cell_length(layout));
  const std::size_t later_cells = (bytes_per_line - 1) * cell;
  if (!layout.has_lines) {
    return later_cells + cell_padded;
  }
  const std::size_t offset_move = sizeof(offset_text{}.chars);
  const std::size_t last_cell_end = max_offset_field + later_cells + cell_padded;
  const std::size_t line_end = max_offset_field + later_cells + cell + 1 + bytes_per_line + 1;
  return std::max({offset_move, last_cell_end, line_end});
}

constexpr std::size_t most_line_room_used(std::size_t row = 0) {
  return row == layout_count ? 0
                             : std::max(line_room_used(layouts[row]), most_line_room_used(row + 1));
}
static_assert(most_line_room_used() <= line_room, "a line's text must fit the room reserved");

// A missing cell of an incomplete last line, all spaces; as much of it as a cell of the
// layout is long is written.
constexpr cell_chars blank_cell = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// Writes the first length characters of text through the stream. When the buffer has room
// the whole padded array is copied, a fixed-size move, and only length characters are kept.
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

// Writes a field at the cursor, in the line's reserved room, or through the stream where
// there is no cursor. The padding that the move copies past the field is overwritten by
// the next field.
template <std::size_t padded>
VEXLORN_ALWAYS_INLINE void put_field(const std::array<char, padded>& text, int length,
                                     char*& cursor) {
  if (cursor == nullptr) {
    write_field(text, length);
    return;
  }
  std::memcpy(cursor, text.data(), padded);
  cursor += length;
}

// A byte's cell (hex, octal, decimal or binary): its text from the base's table.
template <std::size_t row>
VEXLORN_ALWAYS_INLINE void put_cell(unsigned char value, char*& cursor) {
  put_field(cell_tables[row][value], cell_length(layouts[row]), cursor);
}

// Eight characters of the character column at once, from eight bytes in a 64-bit word: a
// byte from 0x20 to 0x7E kept, any other made a dot, with no branch or table. Each test
// adds to seven bits only, so no carry crosses from one byte to the next.
constexpr std::uint64_t shown_chars_of(std::uint64_t bytes) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t high_bits = ones * 0x80;
  const std::uint64_t low_bits = bytes & ~high_bits;
  const std::uint64_t from_space = low_bits + ones * (0x80 - 0x20);  // high bit: 0x20 and up
  const std::uint64_t is_del = low_bits + ones;                      // high bit: 0x7F
  const std::uint64_t shown = from_space & ~is_del & ~bytes & high_bits;
  const std::uint64_t keep = (shown >> 7) * 0xFF;
  return (bytes & keep) | (ones * '.' & ~keep);
}

// One space, the sixteen bytes of a complete line as characters, and the line's end.
VEXLORN_ALWAYS_INLINE void put_line_end(const unsigned char* line, char*& cursor) {
  if (cursor == nullptr) {
    write_char(' ', stdout);
    for (int i = 0; i < bytes_per_line; ++i) {
      emit_char(line[i]);
    }
    write_char('\n', stdout);
    return;
  }
  std::uint64_t halves[2];
  std::memcpy(halves, line, sizeof halves);
  halves[0] = shown_chars_of(halves[0]);
  halves[1] = shown_chars_of(halves[1]);
  cursor[0] = ' ';
  std::memcpy(cursor + 1, halves, sizeof halves);
  cursor[1 + bytes_per_line] = '\n';
  cursor += bytes_per_line + 2;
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

constexpr unsigned digit_value(char digit) {
  return digit <= '9' ? static_cast<unsigned>(digit - '0')
                      : static_cast<unsigned>(digit - 'A') + 10;
}

// An offset that outgrows its digits gets one more in front, once per power of the radix.
// A 64-bit offset never needs a longer field than max_offset_field, where it stops growing.
VEXLORN_COLD void widen_offset_text(offset_text& offset, unsigned carry) {
  if (offset.length >= static_cast<int>(max_offset_field)) {
    return;
  }
  std::memmove(offset.chars.data() + 1, offset.chars.data(),
               static_cast<std::size_t>(offset.length));
  offset.chars[0] = digit_chars[carry];
  ++offset.length;
}

// Adds a line's sixteen bytes to the digits, as by hand from the last digit up. In bases
// 8 and 16 the last digit of a line's offset is always 0, and the sum starts one before it.
template <unsigned radix>
VEXLORN_ALWAYS_INLINE void advance_offset_digits(offset_text& offset) {
  constexpr bool skips_last = bytes_per_line % radix == 0;
  unsigned carry = skips_last ? bytes_per_line / radix : bytes_per_line;
  for (int i = offset.length - (skips_last ? 4 : 3); i >= 0; --i) {
    char& digit = offset.chars[static_cast<std::size_t>(i)];
    const unsigned sum = digit_value(digit) + carry;
    digit = digit_chars[sum % radix];
    carry = sum / radix;
    if (carry == 0) {
      return;
    }
  }
  widen_offset_text(offset, carry);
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

offset_text make_offset_text(std::uint64_t byte_offset, int output_base) {
  offset_text offset{};
  visit_layout(output_base, [&](auto row) {
    if constexpr (layouts[row].has_lines) {
      offset.length = format_offset_digits<layouts[row].radix>(byte_offset, offset.chars.data());
    }
  });
  return offset;
}

void advance_offset_text(offset_text& offset, int output_base) {
  visit_layout(output_base, [&](auto row) {
    if constexpr (layouts[row].has_lines) {
      advance_offset_digits<layouts[row].radix>(offset);
    }
  });
}

void emit_byte(unsigned char value, int output_base, int line_position, const unsigned char* line,
               offset_text& offset, char*& cursor) {
  visit_layout(output_base, [&](auto row) {
    if constexpr (layouts[row].has_lines) {
      if (line_position == 1) {
        put_field(offset.chars, offset.length, cursor);
      }
    }
    put_cell<row>(value, cursor);
    if constexpr (layouts[row].has_lines) {
      if (line_position == 0) {
        put_line_end(line, cursor);
        advance_offset_digits<layouts[row].radix>(offset);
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

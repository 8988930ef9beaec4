// SPDX-License-Identifier: MIT
// What a dump looks like: offset fields, byte cells, fill and the character column.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "compiler_hints.h"
#include "dump_engine.h"
#include "line_layouts.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VEXLORN_SSE2 1
#endif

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
// cells (the last one's padded move), the character column and a line end of two.
constexpr std::size_t line_room_used(const base_layout& layout) {
  const auto cell = static_cast<std::size_t>(cell_length(layout));
  const std::size_t later_cells = (bytes_per_line - 1) * cell;
  if (!layout.has_lines) {
    // The closing newline follows fifteen cells at most: after sixteen, a line begins.
    return std::max(later_cells + cell_padded, later_cells + 2);
  }
  const std::size_t offset_move = sizeof(offset_text{}.chars);
  const std::size_t last_cell_end = max_offset_field + later_cells + cell_padded;
  const std::size_t line_end = max_offset_field + later_cells + cell + 1 + bytes_per_line + 2;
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

// Writes a field at the cursor, in the line's reserved room: the whole padded array is
// copied, a fixed-size move, and the cursor moves past its length only. The padding that the
// move copies past the field is overwritten by the next field.
template <std::size_t padded>
VEXLORN_ALWAYS_INLINE void put_field(const std::array<char, padded>& text, int length,
                                     line_cursor& cursor) {
  std::memcpy(cursor.at, text.data(), padded);
  cursor.at += length;
}

// A byte's cell (hex, octal, decimal or binary): its text from the base's table.
template <std::size_t row>
VEXLORN_ALWAYS_INLINE void put_cell(unsigned char value, line_cursor& cursor) {
  put_field(cell_tables[row][value], cell_length(layouts[row]), cursor);
}

#if !defined(VEXLORN_SSE2)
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
#endif

// Sixteen characters of the character column at once: SSE2, which every x86-64 has, keeps
// a byte from 0x20 to 0x7E by two signed compares and makes any other a dot; elsewhere two
// 64-bit words do the same.
VEXLORN_ALWAYS_INLINE void put_shown_chars(const unsigned char* line, char* column) {
#if defined(VEXLORN_SSE2)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line));
  // Signed, 0x7F is the largest byte: below it means not it.
  const __m128i shown = _mm_andnot_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x7F)),
                                         _mm_cmpgt_epi8(bytes, _mm_set1_epi8(0x1F)));
  const __m128i chars =
      _mm_or_si128(_mm_and_si128(shown, bytes), _mm_andnot_si128(shown, _mm_set1_epi8('.')));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(column), chars);
#else
  std::uint64_t halves[2];
  std::memcpy(halves, line, sizeof halves);
  halves[0] = shown_chars_of(halves[0]);
  halves[1] = shown_chars_of(halves[1]);
  std::memcpy(column, halves, sizeof halves);
#endif
}

// The line end the sink wants: both characters are moved, and the cursor counts those that
// belong.
VEXLORN_ALWAYS_INLINE void put_line_end_chars(line_cursor& cursor) {
  std::memcpy(cursor.at, cursor.line_end, 2);
  cursor.at += cursor.line_end_length;
}

// One space, the sixteen bytes of a complete line as characters, and the line's end.
VEXLORN_ALWAYS_INLINE void put_line_end(const unsigned char* line, line_cursor& cursor) {
  cursor.at[0] = ' ';
  put_shown_chars(line, cursor.at + 1);
  cursor.at += 1 + bytes_per_line;
  put_line_end_chars(cursor);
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

// In bases 8 and 16 the last digit of a line's offset is always 0: a line adds its sixteen
// bytes to the digit before it, as two or one.
template <unsigned radix>
constexpr bool skips_last_digit = bytes_per_line % radix == 0;

template <unsigned radix>
constexpr unsigned first_carry = skips_last_digit<radix> ? bytes_per_line / radix : bytes_per_line;

// The digit that the first step of an advance makes of each digit, or 0 where that step
// carries on to the next digit: most lines need this one step.
template <unsigned radix>
constexpr std::array<char, 256> make_first_steps() {
  std::array<char, 256> steps{};
  for (unsigned value = 0; value < radix; ++value) {
    const unsigned sum = value + first_carry<radix>;
    steps[static_cast<unsigned char>(digit_chars[value])] = sum < radix ? digit_chars[sum] : '\0';
  }
  return steps;
}

template <unsigned radix>
constexpr std::array<char, 256> first_steps = make_first_steps<radix>();

// Adds a line's sixteen bytes to the digits, as by hand from the last digit up.
template <unsigned radix>
VEXLORN_ALWAYS_INLINE void add_to_offset_digits(offset_text& offset) {
  unsigned carry = first_carry<radix>;
  for (int i = offset.length - (skips_last_digit<radix> ? 4 : 3); i >= 0; --i) {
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

template <unsigned radix>
VEXLORN_NOINLINE void carry_offset_digits(offset_text& offset) {
  add_to_offset_digits<radix>(offset);
}

// The next line's offset. In bases 8 and 16 the first step comes from a table and carries
// once in eight or sixteen lines; in base 10 sixteen always carries, and the sum is made by
// hand.
template <unsigned radix>
VEXLORN_ALWAYS_INLINE void advance_offset_digits(offset_text& offset) {
  if constexpr (!skips_last_digit<radix>) {
    add_to_offset_digits<radix>(offset);
  } else {
    char& digit = offset.chars[static_cast<std::size_t>(offset.length - 4)];
    const char next = first_steps<radix>[static_cast<unsigned char>(digit)];
    if (is_likely(next != '\0')) {
      digit = next;
      return;
    }
    carry_offset_digits<radix>(offset);
  }
}

}  // namespace

void emit_char(unsigned char value, line_cursor& cursor) {
  *cursor.at++ = shown_char(value);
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

// The offset field is advanced right after it is copied, so that the next line's copy
// does not wait on the stores of the advance.
void emit_byte(unsigned char value, int output_base, int line_position, const unsigned char* line,
               offset_text& offset, line_cursor& cursor) {
  visit_layout(output_base, [&](auto row) {
    if constexpr (layouts[row].has_lines) {
      if (line_position == 1) {
        put_field(offset.chars, offset.length, cursor);
        advance_offset_digits<layouts[row].radix>(offset);
      }
    }
    put_cell<row>(value, cursor);
    if constexpr (layouts[row].has_lines) {
      if (line_position == 0) {
        put_line_end(line, cursor);
      }
    }
  });
}

void emit_tail(const unsigned char* line, int count, int output_base, line_cursor& cursor) {
  visit_layout(output_base, [&](auto row) {
    if constexpr (!layouts[row].has_lines) {
      return;
    }
    for (int missing = bytes_per_line - count; missing > 0; --missing) {
      put_field(blank_cell, cell_length(layouts[row]), cursor);
    }
    *cursor.at++ = ' ';
    for (int i = 0; i < count; ++i) {
      emit_char(line[i], cursor);
    }
  });
}

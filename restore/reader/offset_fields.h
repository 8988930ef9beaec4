// SPDX-License-Identifier: MIT
// The offset field that the next line must open with: kept as text, in the base, and
// moved on by sixteen each line without a division.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

#include "compiler_hints.h"
#include "reader_internal.h"

namespace reader {

// The digits are followed by the field's two spaces, so that a line's start is compared in
// one go.
inline void start_offsets(offset_field& field) {
  std::memset(field.digits, '0', static_cast<std::size_t>(offset_min_digits));
  std::memcpy(field.digits + offset_min_digits, "  ", 2);
  field.width = offset_min_digits;
}

// A digit's value plus a carry of up to sixteen, as the digit it leaves and the carry it
// passes on: a table, so that a line's advance costs no division.
struct digit_sum {
  char digit;
  unsigned char carry;
};
constexpr unsigned most_digit_sum = 15 + bytes_per_line;
using digit_sum_table = std::array<digit_sum, most_digit_sum + 1>;

constexpr digit_sum_table make_digit_sums(unsigned radix) {
  digit_sum_table sums{};
  for (unsigned sum = 0; sum <= most_digit_sum; ++sum) {
    sums[sum] = {digit_chars[sum % radix], static_cast<unsigned char>(sum / radix)};
  }
  return sums;
}

template <std::size_t... row>
constexpr std::array<digit_sum_table, layout_count> make_digit_sum_tables(
    std::index_sequence<row...> /*rows*/) {
  return {make_digit_sums(layouts[row].radix)...};
}

inline constexpr auto digit_sums = make_digit_sum_tables(std::make_index_sequence<layout_count>{});

// Moves the field on by a line. Offsets are multiples of sixteen, so in a base that
// divides sixteen the last digit stays 0 and the carry starts one digit up.
template <std::size_t row>
VEXLORN_ALWAYS_INLINE void advance_offset_of_row(offset_field& field) {
  constexpr unsigned radix = layouts[row].radix;
  constexpr bool last_digit_stays = bytes_per_line % radix == 0;
  const digit_table& values = strict_digits[row];
  const digit_sum_table& sums = digit_sums[row];
  // The first digit's step, which most lines end with, then the carry as far as it goes.
  int i = field.width - (last_digit_stays ? 2 : 1);
  const unsigned first_carry = last_digit_stays ? bytes_per_line / radix : bytes_per_line;
  const digit_sum& first = sums[values[static_cast<unsigned char>(field.digits[i])] + first_carry];
  field.digits[i] = first.digit;
  unsigned carry = first.carry;
  for (--i; i >= 0 && carry != 0; --i) {
    const digit_sum& sum = sums[values[static_cast<unsigned char>(field.digits[i])] + carry];
    field.digits[i] = sum.digit;
    carry = sum.carry;
  }
  if (carry != 0) {  // one digit more
    std::memmove(field.digits + 1, field.digits, static_cast<std::size_t>(field.width) + 2);
    field.digits[0] = digit_chars[carry];
    ++field.width;
  }
}

template <std::size_t... row>
inline void advance_offset_of_rows(offset_field& field, std::size_t wanted,
                                   std::index_sequence<row...> /*rows*/) {
  (void)((wanted == row && (advance_offset_of_row<row>(field), true)) || ...);
}

inline void advance_offset(offset_field& field, std::size_t row) {
  advance_offset_of_rows(field, row, std::make_index_sequence<layout_count>{});
}

}  // namespace reader

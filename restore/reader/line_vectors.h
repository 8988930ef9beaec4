// SPDX-License-Identifier: MIT
// The fast path's checks of a complete line's cells and character column, each in a
// portable form and, on x86, a vector one: SSE2 for the character column (every x86-64
// has it), SSSE3 for the cells where the processor has it, and with AVX2 two base-16
// lines at a time. None reads back what it has just stored: the bytes stay in registers
// until they are written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "compiler_hints.h"
#include "reader_internal.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__)) && \
    defined(__SSE2__)
#include <immintrin.h>
#define VEXLORN_LINE_VECTORS 1
#define VEXLORN_SSSE3 [[gnu::target("ssse3")]]
#define VEXLORN_AVX2 [[gnu::target("avx2")]]
#endif

namespace reader {

// A line's sixteen bytes, the first lowest in `low`.
struct line_bytes {
  std::uint64_t low;   // bytes 0 to 7
  std::uint64_t high;  // bytes 8 to 15
};

// ---- the portable form

// Reads cell `index` and compares it, with its space, to the cell text of the byte its
// digits make: any wrong digit, value or gap makes them differ. The texts are loaded from
// the dump and from the constant table. Returns the byte in its place in a word, and adds
// any difference to `differs`.
template <std::size_t row, std::size_t index>
VEXLORN_ALWAYS_INLINE std::uint64_t take_cell_text(const char* cells, std::uint32_t& differs) {
  constexpr base_layout layout = layouts[row];
  constexpr auto digits = static_cast<std::size_t>(layout.cell_digits);
  constexpr std::size_t cell = digits + 1;
  constexpr const digit_table& values = strict_digits[row];
  constexpr std::uint32_t cell_mask = cell == 4 ? 0xFFFFFFFFU : 0xFFFFFFU;
  const char* text = cells + index * cell;
  unsigned value = 0;
  for (std::size_t d = 0; d < digits; ++d) {
    value = value * layout.radix + values[static_cast<unsigned char>(text[d])];
  }
  // A digit that is none, or a value past 255, gives a byte whose text is other digits.
  const unsigned byte = value & 0xFFU;
  std::uint32_t found = 0;
  std::uint32_t expected = 0;
  std::memcpy(&found, text, sizeof found);
  std::memcpy(&expected, cell_tables[row][byte].data(), sizeof expected);
  differs |= (found ^ expected) & cell_mask;
  return std::uint64_t{byte} << (8 * (index % 8));
}

template <std::size_t row, std::size_t first, std::size_t... index>
VEXLORN_ALWAYS_INLINE std::uint64_t take_eight_cell_texts(const char* cells, std::uint32_t& differs,
                                                          std::index_sequence<index...> /*cells*/) {
  return (take_cell_text<row, first + index>(cells, differs) | ...);
}

// The line's sixteen cells, each with its space; false where one is not its byte's text.
template <std::size_t row>
VEXLORN_ALWAYS_INLINE bool take_cells_portable(const char* cells, line_bytes& bytes) {
  std::uint32_t differs = 0;
  bytes.low = take_eight_cell_texts<row, 0>(cells, differs, std::make_index_sequence<8>{});
  bytes.high = take_eight_cell_texts<row, 8>(cells, differs, std::make_index_sequence<8>{});
  return differs == 0;
}

// Whether the sixteen characters at column are the shown characters of the bytes, a word
// of eight at a time.
inline bool shown_chars_match_portable(const line_bytes& bytes, const char* column) {
  std::uint64_t differs = 0;
  for (const std::uint64_t word : {bytes.low, bytes.high}) {
    std::uint64_t expected = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      const auto value = static_cast<unsigned char>(word >> (8 * i));
      expected |= std::uint64_t{static_cast<unsigned char>(shown_char(value))} << (8 * i);
    }
    std::uint64_t found = 0;
    std::memcpy(&found, column, sizeof found);
    differs |= found ^ expected;
    column += 8;
  }
  return differs == 0;
}

#if defined(VEXLORN_LINE_VECTORS)

// ---- the vector form

// The shown characters of sixteen bytes, made and compared in one register.
VEXLORN_ALWAYS_INLINE bool shown_chars_match_sse2(__m128i values, const char* column) {
  // 0x20 to 0x7E are those that, one more, are above 0x20 as signed bytes: 0x7F becomes
  // 0x80 and 0x80 on stay below 0x01.
  const __m128i one_more = _mm_sub_epi8(values, _mm_cmpeq_epi8(values, values));
  const __m128i shown = _mm_cmpgt_epi8(one_more, _mm_set1_epi8(' '));
  const __m128i expected =
      _mm_or_si128(_mm_and_si128(shown, values), _mm_andnot_si128(shown, _mm_set1_epi8('.')));
  const __m128i found = _mm_loadu_si128(reinterpret_cast<const __m128i*>(column));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(found, expected)) == 0xFFFF;
}

// Where the cells' characters stand in the registers that hold a line's cells (16 bytes a
// register): for each register and each digit of a cell, the shuffle that gathers that
// digit of the sixteen cells into one register (0x80 where another register holds it), and
// the spaces' places in each register.
template <std::size_t row>
struct cell_places {
  static constexpr std::size_t cell = static_cast<std::size_t>(cell_length(layouts[row]));
  static constexpr std::size_t digits = cell - 1;
  static constexpr std::size_t registers = bytes_per_line * cell / 16;
  std::array<std::array<std::array<unsigned char, 16>, digits>, registers> gather{};
  std::array<int, registers> spaces{};
};

template <std::size_t row>
constexpr cell_places<row> make_cell_places() {
  cell_places<row> places{};
  using places_type = cell_places<row>;
  for (std::size_t j = 0; j < places_type::registers; ++j) {
    for (std::size_t d = 0; d < places_type::digits; ++d) {
      for (std::size_t i = 0; i < bytes_per_line; ++i) {
        const std::size_t at = i * places_type::cell + d;
        places.gather[j][d][i] = static_cast<unsigned char>(at / 16 == j ? at % 16 : 0x80);
      }
    }
    for (std::size_t i = 0; i < bytes_per_line; ++i) {
      const std::size_t at = i * places_type::cell + places_type::digits;
      places.spaces[j] |= at / 16 == j ? 1 << (at % 16) : 0;
    }
  }
  return places;
}

template <std::size_t row>
inline constexpr cell_places<row> places_of = make_cell_places<row>();

// Digit d of the sixteen cells, gathered from the line's registers.
template <std::size_t row, std::size_t d, std::size_t... j>
VEXLORN_SSSE3 VEXLORN_ALWAYS_INLINE __m128i gather_digits(const __m128i* text,
                                                          std::index_sequence<j...> /*regs*/) {
  const auto& gather = places_of<row>.gather;
  return (_mm_shuffle_epi8(text[j],
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(gather[j][d].data()))) |
          ...);
}

// Whether every byte of chars is from `low` to `high`, ASCII.
VEXLORN_ALWAYS_INLINE __m128i in_range(__m128i chars, char low, char high) {
  return _mm_and_si128(_mm_cmpgt_epi8(chars, _mm_set1_epi8(static_cast<char>(low - 1))),
                       _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(high + 1)), chars));
}

// Whether each byte, unsigned, is at most `most`.
VEXLORN_ALWAYS_INLINE __m128i at_most(__m128i values, char most) {
  return _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(most)), values);
}

// The values of sixteen hexadecimal digits, and in `valid` which were digits at all:
// from '0', the digits are 0 to 9 and the letters 17 to 22, 7 more than their values.
VEXLORN_ALWAYS_INLINE __m128i hex_digit_values(__m128i chars, int& valid) {
  const __m128i from_zero = _mm_sub_epi8(chars, _mm_set1_epi8('0'));
  const __m128i from_a = _mm_sub_epi8(chars, _mm_set1_epi8('A'));
  const __m128i letter = at_most(from_a, 5);
  valid &= _mm_movemask_epi8(_mm_or_si128(at_most(from_zero, 9), letter));
  return _mm_sub_epi8(from_zero, _mm_and_si128(letter, _mm_set1_epi8(7)));
}

// The values of sixteen digits of the base, and in `valid` which were digits at all.
template <std::size_t row>
VEXLORN_ALWAYS_INLINE __m128i digit_values(__m128i chars, int& valid) {
  if constexpr (layouts[row].radix == 16) {
    return hex_digit_values(chars, valid);
  } else {
    const __m128i values = _mm_sub_epi8(chars, _mm_set1_epi8('0'));
    valid &= _mm_movemask_epi8(at_most(values, static_cast<char>(layouts[row].radix - 1)));
    return values;
  }
}

// Eight decimal cells' values in 16 bits, from their digits' values.
VEXLORN_ALWAYS_INLINE __m128i decimal_values(__m128i hundreds, __m128i tens, __m128i units) {
  return _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(hundreds, _mm_set1_epi16(100)),
                                     _mm_mullo_epi16(tens, _mm_set1_epi16(10))),
                       units);
}

// The bytes of sixteen cells from their digits' values; `valid` loses the cells past 255.
template <std::size_t row>
VEXLORN_ALWAYS_INLINE __m128i cell_bytes(const __m128i* values, int& valid) {
  if constexpr (layouts[row].radix == 16) {
    return _mm_or_si128(
        _mm_and_si128(_mm_slli_epi16(values[0], 4), _mm_set1_epi8(static_cast<char>(0xF0))),
        values[1]);
  } else if constexpr (layouts[row].radix == 8) {
    valid &= ~_mm_movemask_epi8(_mm_cmpgt_epi8(values[0], _mm_set1_epi8(3)));
    const __m128i high =
        _mm_and_si128(_mm_slli_epi16(values[0], 6), _mm_set1_epi8(static_cast<char>(0xC0)));
    const __m128i middle = _mm_and_si128(_mm_slli_epi16(values[1], 3), _mm_set1_epi8(0x38));
    return _mm_or_si128(_mm_or_si128(high, middle), values[2]);
  } else {
    // In 16 bits: hundreds, tens and units of each cell, then no more than 255.
    const __m128i zero = _mm_setzero_si128();
    const __m128i low =
        decimal_values(_mm_unpacklo_epi8(values[0], zero), _mm_unpacklo_epi8(values[1], zero),
                       _mm_unpacklo_epi8(values[2], zero));
    const __m128i high =
        decimal_values(_mm_unpackhi_epi8(values[0], zero), _mm_unpackhi_epi8(values[1], zero),
                       _mm_unpackhi_epi8(values[2], zero));
    const __m128i too_large = _mm_packs_epi16(_mm_cmpgt_epi16(low, _mm_set1_epi16(255)),
                                              _mm_cmpgt_epi16(high, _mm_set1_epi16(255)));
    valid &= ~_mm_movemask_epi8(too_large);
    return _mm_packus_epi16(low, high);
  }
}

template <std::size_t row, std::size_t... d>
VEXLORN_SSSE3 VEXLORN_ALWAYS_INLINE __m128i take_cells_ssse3(const __m128i* text, int& valid,
                                                             std::index_sequence<d...> /*digits*/) {
  constexpr std::size_t registers = cell_places<row>::registers;
  const __m128i values[] = {digit_values<row>(
      gather_digits<row, d>(text, std::make_index_sequence<registers>{}), valid)...};
  return cell_bytes<row>(values, valid);
}

// Sixteen cells of three digits and a space, four to a register, one to a 32-bit lane:
// each lane's digits weighed and summed (r², r, 1 and 0 for the space) into the cell's
// value. The digits must be the base's and the spaces in place, and no value past 255.
template <std::size_t row>
VEXLORN_SSSE3 VEXLORN_ALWAYS_INLINE bool take_lane_cells(const char* cells, __m128i& bytes) {
  constexpr int radix = static_cast<int>(layouts[row].radix);
  const __m128i weights = _mm_set1_epi32(radix * radix | radix << 8 | 1 << 16);
  const char top = radix == 8 ? '7' : '9';
  __m128i values[4];
  bool taken = true;
  for (std::size_t j = 0; j < 4; ++j) {
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + 16 * j));
    const int spaces = _mm_movemask_epi8(_mm_cmpeq_epi8(text, _mm_set1_epi8(' ')));
    const int digits = _mm_movemask_epi8(in_range(text, '0', top));
    const __m128i weighed = _mm_maddubs_epi16(_mm_sub_epi8(text, _mm_set1_epi8('0')), weights);
    values[j] = _mm_madd_epi16(weighed, _mm_set1_epi16(1));
    const int too_large = _mm_movemask_epi8(_mm_cmpgt_epi32(values[j], _mm_set1_epi32(255)));
    taken = taken && spaces == 0x8888 && digits == 0x7777 && too_large == 0;
  }
  bytes = _mm_packus_epi16(_mm_packs_epi32(values[0], values[1]),
                           _mm_packs_epi32(values[2], values[3]));
  return taken;
}

// The line's sixteen cells, with SSSE3. Equal to the portable form: a cell is taken only
// where its text is its byte's. Hexadecimal cells, three characters each, have their
// digits gathered into registers, one register for each digit of every cell; wider cells
// are read one to a lane.
template <std::size_t row>
VEXLORN_SSSE3 VEXLORN_ALWAYS_INLINE bool take_cells_vector(const char* cells, __m128i& bytes) {
  using places = cell_places<row>;
  if constexpr (places::cell == 4) {
    return take_lane_cells<row>(cells, bytes);
  } else {
    __m128i text[places::registers];
    bool spaces_match = true;
    for (std::size_t j = 0; j < places::registers; ++j) {
      text[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + 16 * j));
      spaces_match = spaces_match && _mm_movemask_epi8(_mm_cmpeq_epi8(
                                         text[j], _mm_set1_epi8(' '))) == places_of<row>.spaces[j];
    }
    int valid = 0xFFFF;
    bytes = take_cells_ssse3<row>(text, valid, std::make_index_sequence<places::digits>{});
    return spaces_match && valid == 0xFFFF;
  }
}

// The line's cells and character column, with vectors; its bytes go to out as they are
// made. Compiled for SSSE3, and called only where the processor has it.
template <std::size_t row>
VEXLORN_SSSE3 inline bool take_cells_and_column_vector(const char* cells, const char* column,
                                                       unsigned char* out) {
  __m128i bytes;
  const bool taken = take_cells_vector<row>(cells, bytes) && shown_chars_match_sse2(bytes, column);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
  return taken;
}

// ---- cells of three digits and a space, eight to a 256-bit register (AVX2)

// Where a line of octal or decimal cells has its spaces (0xF0 there, what a space is less
// '0'), and the most each character may be, less '0': the base's top digit, 0 for a space.
template <std::size_t row>
struct wide_cell_constants {
  __m256i space_marks;
  __m256i most;
  __m256i weights;
};

template <std::size_t row>
VEXLORN_AVX2 VEXLORN_ALWAYS_INLINE wide_cell_constants<row> make_wide_cell_constants() {
  constexpr int radix = static_cast<int>(layouts[row].radix);
  return {_mm256_set1_epi32(static_cast<int>(0xF0000000U)),
          _mm256_set1_epi32((radix - 1) | (radix - 1) << 8 | (radix - 1) << 16),
          _mm256_set1_epi32(radix * radix | radix << 8 | 1 << 16)};
}

// Eight cells' values in 32-bit lanes, and in `ok` whether each character is what its
// place wants: a digit of the base, or the space. A space, less '0' and marked, is 0.
template <std::size_t row>
VEXLORN_AVX2 VEXLORN_ALWAYS_INLINE __m256i eight_cells(const char* cells,
                                                       const wide_cell_constants<row>& k,
                                                       __m256i& ok) {
  const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells));
  const __m256i from_zero =
      _mm256_xor_si256(_mm256_sub_epi8(text, _mm256_set1_epi8('0')), k.space_marks);
  ok = _mm256_and_si256(ok, _mm256_cmpeq_epi8(_mm256_min_epu8(from_zero, k.most), from_zero));
  const __m256i weighed = _mm256_maddubs_epi16(from_zero, k.weights);
  return _mm256_madd_epi16(weighed, _mm256_set1_epi16(1));
}

// The line's sixteen octal or decimal cells, eight to a register, and its character column;
// equal to the vector form: a cell is taken only where its text is its byte's.
template <std::size_t row>
VEXLORN_AVX2 inline bool take_cells_and_column_wide(const char* cells, const char* column,
                                                    unsigned char* out) {
  const wide_cell_constants<row> k = make_wide_cell_constants<row>();
  __m256i ok = _mm256_set1_epi8(static_cast<char>(0xFF));
  const __m256i first = eight_cells<row>(cells, k, ok);
  const __m256i second = eight_cells<row>(cells + 32, k, ok);
  const __m256i too_large = _mm256_or_si256(_mm256_cmpgt_epi32(first, _mm256_set1_epi32(255)),
                                            _mm256_cmpgt_epi32(second, _mm256_set1_epi32(255)));
  // Each half packs its own: cells 0-3 and 8-11 in the low half, 4-7 and 12-15 in the
  // high one; the 32-bit pieces are put in order after.
  const __m256i words = _mm256_packs_epi32(first, second);
  const __m256i packed = _mm256_packus_epi16(words, words);
  const __m256i ordered =
      _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5));
  const __m128i bytes = _mm256_castsi256_si128(ordered);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
  return _mm256_movemask_epi8(_mm256_andnot_si256(too_large, ok)) == -1 &&
         shown_chars_match_sse2(bytes, column);
}

// ---- two base-16 lines at a time, one to each half of a 256-bit register (AVX2)

// The registers' constants, made once before a run of lines. Each goes through an empty
// asm, which hides its value: short of registers, the compiler keeps it on the stack and
// reads it from there, instead of building it again from an immediate at every step.
struct hex_pair_constants {
  __m256i space;
  __m256i zero_char;     // '0'
  __m256i letter_a;      // 'A'
  __m256i five;          // the last letter's place from 'A'
  __m256i nine;          // the last digit's place from '0'
  __m256i letter_gap;    // 7: from '0', 'A' is 17 and its value 10
  __m256i high_nibble;   // 0xF0
  __m256i dot;           // the character of a byte that is not shown
  __m256i gather[3][2];  // each digit's gather from each of the line's three registers
};

VEXLORN_AVX2 VEXLORN_ALWAYS_INLINE __m256i hidden(__m256i value) {
  asm("" : "+x"(value));
  return value;
}

VEXLORN_AVX2 VEXLORN_ALWAYS_INLINE __m256i both_halves(const unsigned char* sixteen) {
  return hidden(
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen))));
}

template <std::size_t row>
VEXLORN_AVX2 inline hex_pair_constants make_hex_pair_constants() {
  static_assert(cell_places<row>::registers == 3 && cell_places<row>::digits == 2,
                "the pairs are of base-16 lines");
  hex_pair_constants constants{};
  constants.space = hidden(_mm256_set1_epi8(' '));
  constants.zero_char = hidden(_mm256_set1_epi8('0'));
  constants.letter_a = hidden(_mm256_set1_epi8('A'));
  constants.five = hidden(_mm256_set1_epi8(5));
  constants.nine = hidden(_mm256_set1_epi8(9));
  constants.letter_gap = hidden(_mm256_set1_epi8(7));
  constants.high_nibble = hidden(_mm256_set1_epi8(static_cast<char>(0xF0)));
  constants.dot = hidden(_mm256_set1_epi8('.'));
  for (std::size_t j = 0; j < cell_places<row>::registers; ++j) {
    for (std::size_t d = 0; d < 2; ++d) {
      constants.gather[j][d] = both_halves(places_of<row>.gather[j][d].data());
    }
  }
  return constants;
}

// Sixteen characters of line a in the low half, of line b in the high half.
VEXLORN_AVX2 VEXLORN_ALWAYS_INLINE __m256i load_line_pair(const char* a, const char* b) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b),
                             reinterpret_cast<const __m128i*>(a));
}

VEXLORN_AVX2 VEXLORN_ALWAYS_INLINE __m256i at_most_pair(__m256i values, __m256i most) {
  return _mm256_cmpeq_epi8(_mm256_min_epu8(values, most), values);
}

// As hex_digit_values, for both lines; `valid` keeps the digits that are.
VEXLORN_AVX2 VEXLORN_ALWAYS_INLINE __m256i hex_digit_pair_values(__m256i chars,
                                                                 const hex_pair_constants& k,
                                                                 __m256i& valid) {
  const __m256i from_zero = _mm256_sub_epi8(chars, k.zero_char);
  const __m256i letter = at_most_pair(_mm256_sub_epi8(chars, k.letter_a), k.five);
  valid = _mm256_and_si256(valid, _mm256_or_si256(at_most_pair(from_zero, k.nine), letter));
  return _mm256_sub_epi8(from_zero, _mm256_and_si256(letter, k.letter_gap));
}

template <std::size_t d>
VEXLORN_AVX2 VEXLORN_ALWAYS_INLINE __m256i gather_digit_pair(const __m256i* text,
                                                             const hex_pair_constants& k) {
  return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(text[0], k.gather[0][d]),
                                         _mm256_shuffle_epi8(text[1], k.gather[1][d])),
                         _mm256_shuffle_epi8(text[2], k.gather[2][d]));
}

// The cells and character columns of two base-16 lines, a and b, whose cells start at
// `cells` characters from their starts and their columns at `column`: true when both are
// their bytes' texts. The bytes of both go to out, a's first.
template <std::size_t row>
VEXLORN_AVX2 inline bool take_hex_line_pair(const char* a, const char* b, std::size_t cells,
                                            std::size_t column, const hex_pair_constants& k,
                                            unsigned char* out) {
  using places = cell_places<row>;
  __m256i text[places::registers];
  unsigned misplaced_spaces = 0;
  for (std::size_t j = 0; j < places::registers; ++j) {
    text[j] = load_line_pair(a + cells + 16 * j, b + cells + 16 * j);
    const auto spaces =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(text[j], k.space)));
    misplaced_spaces |= spaces ^ static_cast<unsigned>(places_of<row>.spaces[j]) * 0x10001U;
  }
  __m256i valid = _mm256_cmpeq_epi8(k.space, k.space);
  const __m256i high = hex_digit_pair_values(gather_digit_pair<0>(text, k), k, valid);
  const __m256i low = hex_digit_pair_values(gather_digit_pair<1>(text, k), k, valid);
  const __m256i bytes =
      _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(high, 4), k.high_nibble), low);
  // As in shown_chars_match_sse2.
  const __m256i one_more = _mm256_sub_epi8(bytes, _mm256_cmpeq_epi8(bytes, bytes));
  const __m256i shown = _mm256_cmpgt_epi8(one_more, k.space);
  const __m256i expected = _mm256_blendv_epi8(k.dot, bytes, shown);
  valid =
      _mm256_and_si256(valid, _mm256_cmpeq_epi8(load_line_pair(a + column, b + column), expected));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
  return (~static_cast<unsigned>(_mm256_movemask_epi8(valid)) | misplaced_spaces) == 0;
}

#endif

}  // namespace reader

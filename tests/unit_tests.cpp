// SPDX-License-Identifier: MIT
// The field texts and the base conversion, checked against independent oracles.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dump_engine.h"
#include "front_end.h"
#include "reference_dump.h"

namespace {

// Compares the conversion and formatting functions with expected results, with no program run.
// Base texts are checked against a table of literal values, while cells, offsets and shown
// characters are checked against the reference functions over whole ranges of input. Two small
// helpers turn the length-counted character output into strings, so that a mismatch in length
// fails as well as one in content.
struct base_text_case {
  const char* text;
  std::int32_t expected;
};

// The table pins these rules: leading whitespace and a single sign are accepted, reading stops at
// the first non-digit, and no digits gives 0. Large values wrap modulo 2^32 into the signed range,
// so 2147483648, one past the largest int32, becomes INT32_MIN.
TEST(ConvertBaseText, FollowsTheCommandLineRule) {
  const base_text_case cases[] = {
      {"16", 16},
      {"", 0},
      {"+10", 10},
      {"-16", -16},
      {"016", 16},
      {"16abc", 16},
      {"0x10", 0},
      {"abc", 0},
      {"-", 0},
      {"+-8", 0},
      {"--8", 0},
      {" 8", 8},
      {"\t\n\v\f\r 8", 8},
      {"1 6", 1},
      {"2147483647", 2147483647},
      {"2147483648", INT32_MIN},
      {"-2147483648", INT32_MIN},
      {"4294967295", -1},
      {"4294967312", 16},                       // 2^32 + 16
      {"18446744073709551632", 16},             // 2^64 + 16
      {"-4294967280", 16},                      // -(2^32 - 16)
      {"99999999999999999999999", -159383553},  // 10^23 mod 2^32, read as signed
  };
  for (const base_text_case& c : cases) {
    EXPECT_EQ(convert_base_text(c.text), c.expected) << "text \"" << c.text << "\"";
  }
}

std::string cell_string(int base, int value) {
  const field_text cell = cell_text_of(base, static_cast<unsigned char>(value));
  return std::string(cell.chars, static_cast<std::size_t>(cell.length));
}

TEST(CellText, MatchesTheCellFormatForEveryByte) {
  // The counter is an int because an unsigned char could never reach 256 and the loop would not
  // end.
  for (int value = 0; value < 256; ++value) {
    for (int base : {2, 8, 10, 16}) {
      EXPECT_EQ(cell_string(base, value), reference_cell(static_cast<unsigned char>(value), base))
          << "value " << value << " base " << base;
    }
  }
}

// The formatter fills the buffer and returns the length; both happen before the string constructor
// copies from it.
std::string offset_string(std::uint64_t offset, int base) {
  char field[max_offset_field];
  return std::string(field, static_cast<std::size_t>(format_offset_field(offset, base, field)));
}

TEST(OffsetField, MatchesTheOffsetFormatAcrossItsRange) {
  const std::uint64_t anchors[] = {0,
                                   16,
                                   0x0FFFFF,
                                   0x100000,
                                   999999,
                                   1000000,
                                   0777777,
                                   01000000,
                                   0xFFFFFFF0u,
                                   0xFFFFFFFFu,
                                   0x100000000ull,
                                   0x100000010ull,
                                   1ull << 40,
                                   1ull << 63,
                                   0xFFFFFFFFFFFFFFFFull};
  // Each anchor is tested from 20 below to 19 above, so 0x100000 covers 0xFFFEC to 0x100013,
  // crossing from five hex digits to six.
  for (std::uint64_t anchor : anchors) {
    for (std::uint64_t delta = 0; delta < 40; ++delta) {
      const std::uint64_t offset = anchor - 20 + delta;  // wraps harmlessly around 0
      for (int base : {8, 10, 16}) {
        EXPECT_EQ(offset_string(offset, base), reference_offset(offset, base))
            << "offset " << offset << " base " << base;
      }
    }
  }
}

TEST(ShownChar, IsExactlyPrintableAsciiInTheCLocale) {
  int shown = 0;
  for (int value = 0; value < 256; ++value) {
    const auto byte = static_cast<unsigned char>(value);
    // The reference gives a dot for a hidden byte, so the dot itself needs its own test to count
    // as shown.
    const bool expected = reference_shown_char(byte) != '.' || byte == '.';
    EXPECT_EQ(is_shown_char(byte), expected) << value;
    shown += expected ? 1 : 0;
  }
  // Guards the reference itself: 0x20 to 0x7E is 126 - 32 + 1 = 95 characters.
  EXPECT_EQ(shown, 95);
}

}  // namespace

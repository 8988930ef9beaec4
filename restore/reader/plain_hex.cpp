// SPDX-License-Identifier: MIT
// Plain hex: pairs of hex digits, in either case, with spaces, tabs and line ends between
// pairs and nothing else, as xxd -p and many tools write bytes. Strict where other readers
// of it are lax: any other character, or a digit alone, is refused where it stands.
#include <cstdint>

#include "reader_internal.h"

namespace reader {
namespace {

constexpr std::size_t row_of_radix(unsigned radix) {
  std::size_t row = 0;
  while (row < layout_count && layouts[row].radix != radix) {
    ++row;
  }
  return row;
}

// Base 16's digits in either case, as a table made at compile time.
constexpr const digit_table& hex_digits = edited_digits[row_of_radix(16)];

// The value of a hex digit in either case, or not_a_digit.
unsigned hex_digit_value(int c) {
  return c == end_of_dump ? not_a_digit : hex_digits[static_cast<unsigned char>(c)];
}

bool is_gap(int c) {
  return c == ' ' || c == '\t';
}

// The bytes as they are made: handed on a run at a time, counted against the most the
// reading may give, whose first byte past it is refused where it stands.
struct plain_bytes {
  unsigned char run[4096];
  std::size_t used;
  std::uint64_t taken;
};

bool hand_on(reading& r, const plain_target& target, plain_bytes& bytes) {
  if (bytes.used > 0 && !target.take(target.context, bytes.run, bytes.used)) {
    r.sink.failed = true;
    return false;
  }
  bytes.used = 0;
  return true;
}

// One pair at the reading's place, its first digit there.
bool take_pair(reading& r, const plain_target& target, plain_bytes& bytes) {
  const unsigned high = hex_digit_value(peek(r.text));
  const int second = peek(r.text, 1);
  const unsigned low = hex_digit_value(second);
  if (low == not_a_digit) {
    char found[64];
    describe_char(second, found, sizeof found);
    return refuse_at(r, 0, "expected two hex digits together, found this one alone, then %s",
                     found);
  }
  if (bytes.taken == target.most) {
    return refuse_at(r, 0,
                     "expected the end of the bytes: this one would be past FILE's end, "
                     "which holds %llu from the offset on",
                     static_cast<unsigned long long>(target.most));
  }
  bytes.run[bytes.used++] = static_cast<unsigned char>(high * 16 + low);
  ++bytes.taken;
  r.text.at += 2;
  return bytes.used < sizeof bytes.run || hand_on(r, target, bytes);
}

}  // namespace

parse_outcome read_plain_hex(reading& r, const plain_target& target) {
  static plain_bytes bytes;
  bytes.used = 0;
  bytes.taken = 0;
  for (int c = peek(r.text); c != end_of_dump && !is_final_ctrl_z(r.text); c = peek(r.text)) {
    bool taken = true;
    if (is_gap(c)) {
      ++r.text.at;
    } else if (c == '\n' || c == '\r') {
      taken = take_line_end(r, "a line end");
      // Plain hex may mix LF and CR LF: each line end stands alone.
      r.text.style = line_end_style::unknown;
    } else if (hex_digit_value(c) != not_a_digit) {
      taken = take_pair(r, target, bytes);
    } else {
      char found[64];
      describe_char(c, found, sizeof found);
      taken = refuse_at(r, 0, "expected a hex digit, found %s", found);
    }
    if (!taken) {
      return r.sink.failed ? parse_outcome::write_failed : parse_outcome::refused;
    }
  }
  if (r.text.odd_final_byte >= 0) {
    return refuse_odd_final_byte(r);
  }
  return hand_on(r, target, bytes) ? parse_outcome::complete : parse_outcome::write_failed;
}

}  // namespace reader

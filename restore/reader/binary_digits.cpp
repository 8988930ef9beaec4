// SPDX-License-Identifier: MIT
// Base 2: one line of binary digits, eight to a byte, as vexlorn writes it; or, edited by
// hand, digits split over lines as an editor leaves them.
#include <cstdint>
#include <cstring>

#include "reader_internal.h"

namespace reader {
namespace {

// Eight digits at once: each '0' or '1' becomes a bit, and the multiplication gathers the
// eight bits, first digit highest, into the top byte.
bool take_eight_digits(const char* chars, unsigned char& value) {
  std::uint64_t group = 0;
  std::memcpy(&group, chars, sizeof group);
  group ^= 0x3030303030303030ULL;  // '0' and '1' become 0 and 1; nothing else does
  if ((group & 0xFEFEFEFEFEFEFEFEULL) != 0) {
    return false;
  }
  value = static_cast<unsigned char>((group * 0x8040201008040201ULL) >> 56);
  return true;
}

// The digits that do not make a whole group of eight, one at a time: a line end may follow
// only after a whole byte.
bool take_digit_tail(reading& r, std::uint64_t digits_before) {
  dump_text& text = r.text;
  std::size_t digits = 0;
  while (peek(text, digits) == '0' || peek(text, digits) == '1') {
    ++digits;
  }
  const int next = peek(text, digits);
  if (!is_line_end(next) && next != end_of_dump) {
    char found[64];
    describe_char(next, found, sizeof found);
    return refuse_at(r, digits, "expected a binary digit, found %s", found);
  }
  if (digits % 8 != 0) {
    char found[64];
    describe_char(next, found, sizeof found);
    return refuse_at(r, digits,
                     "expected a multiple of eight binary digits, found %s after %llu digits",
                     found, static_cast<unsigned long long>(digits_before) + digits);
  }
  return true;
}

}  // namespace

parse_outcome take_bits(reading& r) {
  dump_text& text = r.text;
  std::uint64_t digits = 0;
  constexpr std::size_t most_groups = longest_line / 8;
  for (;;) {
    std::size_t available = read_ahead(text, longest_line);
    // The bytes are made where they go, never stored and read back.
    unsigned char* out = room_for_bytes(r.sink, most_groups);
    if (out == nullptr) {
      return parse_outcome::write_failed;
    }
    std::size_t groups = 0;
    const char* chars = text.chars + text.at;
    while (available >= 8 && groups < most_groups &&
           take_eight_digits(chars + groups * 8, out[groups])) {
      ++groups;
      available -= 8;
    }
    if (groups > 0) {
      text.at += groups * 8;
      digits += groups * 8;
      commit_bytes(r.sink, groups);
      continue;
    }
    if (!take_digit_tail(r, digits)) {
      return r.sink.failed ? parse_outcome::write_failed : parse_outcome::refused;
    }
    break;
  }
  if (!take_line_end(r, "the line end that closes the dump") ||
      !take_end(r, "its line of digits")) {
    return parse_outcome::refused;
  }
  return parse_outcome::complete;
}

// Hand-edited base 2: the digits may be split over lines, empty lines included.
parse_outcome take_edited_bits(reading& r) {
  dump_text& text = r.text;
  std::uint64_t digits = 0;
  unsigned value = 0;
  bool ends_a_line = false;
  for (int c = peek(text); c != end_of_dump && !is_final_ctrl_z(text); c = peek(text)) {
    ends_a_line = is_line_end(c);
    if (is_line_end(c)) {
      if (!take_line_end(r, "a line end")) {
        return parse_outcome::refused;
      }
      continue;
    }
    if (starts_with(text, read_error_text)) {
      refuse_read_error(r);
      return parse_outcome::refused;
    }
    if (c != '0' && c != '1') {
      char found[64];
      describe_char(c, found, sizeof found);
      refuse_at(r, 0, "expected a binary digit, found %s", found);
      return parse_outcome::refused;
    }
    value = value * 2 + static_cast<unsigned>(c - '0');
    ++text.at;
    if (++digits % 8 == 0) {
      const auto byte = static_cast<unsigned char>(value);
      value = 0;
      if (!put_bytes(r.sink, &byte, 1)) {
        return parse_outcome::write_failed;
      }
    }
  }
  if (digits % 8 != 0) {
    refuse_at(r, 0, "expected a multiple of eight binary digits, found %llu",
              static_cast<unsigned long long>(digits));
    return parse_outcome::refused;
  }
  // The dump ends as vexlorn ends it, with a line end, unless the reading is loose.
  if (!r.loose && !ends_a_line) {
    refuse_at(r, 0, "expected the line end that closes the dump, found the end of the dump");
    return parse_outcome::refused;
  }
  return parse_outcome::complete;
}

}  // namespace reader

// SPDX-License-Identifier: MIT
// Hand-edited lines read loose (--cells-only --loose): an offset of any value, then cells
// up to the first double space, so that bytes can be inserted or deleted; the rest of a
// line is not read.
#include <cstddef>

#include "reader_internal.h"

namespace reader {
namespace {

// One cell of a hand-edited line, and the single space after it unless the line ends.
bool take_edited_cell(reading& r) {
  dump_text& text = r.text;
  const digit_table& values = edited_digits[row_of(r.layout)];
  unsigned sum = 0;
  for (int d = 0; d < r.layout->cell_digits; ++d) {
    const int digit_char = peek(text, static_cast<std::size_t>(d));
    const unsigned digit =
        digit_char == end_of_dump ? not_a_digit : values[static_cast<unsigned>(digit_char)];
    if (digit == not_a_digit) {
      char found[64];
      quote_word(text, 0, found, sizeof found);
      return refuse_at(r, 0, "expected a cell of %d %s digits, found %s", r.layout->cell_digits,
                       base_name(r.layout), found);
    }
    sum = sum * r.layout->radix + digit;
  }
  if (sum > 255) {
    char found[64];
    quote_cell(text, 0, r.layout->cell_digits, found, sizeof found);
    return refuse_at(r, 0, "cell %s is not a %s byte: it is more than 255", found,
                     base_name(r.layout));
  }
  const auto byte = static_cast<unsigned char>(sum);
  if (!put_bytes(r.sink, &byte, 1)) {
    return false;
  }
  const auto after = static_cast<std::size_t>(r.layout->cell_digits);
  const int next = peek(text, after);
  if (next != ' ' && next != end_of_dump && !is_line_end(next)) {
    char found[64];
    char cell[32];
    describe_char(next, found, sizeof found);
    quote_cell(text, 0, r.layout->cell_digits, cell, sizeof cell);
    return refuse_at(r, after, "expected a space or the line end after cell %s, found %s", cell,
                     found);
  }
  text.at += after + (next == ' ' ? 1 : 0);
  return true;
}

// Hand-edited lines: an offset of any value, two spaces, cells separated by single spaces
// up to the first double space; the rest of the line is not read.
bool take_edited_line(reading& r) {
  dump_text& text = r.text;
  const digit_table& values = edited_digits[row_of(r.layout)];
  std::size_t digits = 0;
  while (peek(text, digits) != end_of_dump &&
         values[static_cast<unsigned>(peek(text, digits))] != not_a_digit) {
    ++digits;
  }
  if (digits == 0) {
    char found[64];
    quote_word(text, 0, found, sizeof found);
    return refuse_at(r, 0, "expected an offset of %s digits, found %s", base_name(r.layout), found);
  }
  if (peek(text, digits) != ' ' || peek(text, digits + 1) != ' ') {
    const std::size_t at = peek(text, digits) == ' ' ? digits + 1 : digits;
    char found[64];
    describe_char(peek(text, at), found, sizeof found);
    return refuse_at(r, at, "expected two spaces after the offset, found %s", found);
  }
  text.at += digits + 2;
  if (peek(text) == ' ' || peek(text) == end_of_dump || is_line_end(peek(text))) {
    char found[64];
    describe_char(peek(text), found, sizeof found);
    return refuse_at(r, 0, "expected a cell of %d %s digits after the offset, found %s",
                     r.layout->cell_digits, base_name(r.layout), found);
  }
  for (int c = peek(text); c != ' ' && c != end_of_dump && !is_line_end(c); c = peek(text)) {
    if (!take_edited_cell(r)) {
      return false;
    }
  }
  return skip_to_line_end(r);
}

}  // namespace

parse_outcome take_edited_lines(reading& r) {
  for (int c = peek(r.text); c != end_of_dump && !is_final_ctrl_z(r.text); c = peek(r.text)) {
    const bool taken = is_line_end(c)                         ? take_line_end(r, "a line end")
                       : starts_with(r.text, read_error_text) ? refuse_read_error(r)
                                                              : take_edited_line(r);
    if (!taken) {
      return r.sink.failed ? parse_outcome::write_failed : parse_outcome::refused;
    }
  }
  return parse_outcome::complete;
}

const char* loose_hint_for_line(reading& r) {
  const digit_table& values = edited_digits[row_of(r.layout)];
  const auto is_digit = [&values](int c) {
    return c != end_of_dump && values[static_cast<unsigned>(c)] != not_a_digit;
  };
  std::size_t digits = 0;
  while (is_digit(peek(r.text, digits))) {
    ++digits;
  }
  const bool loose_line = digits > 0 && peek(r.text, digits) == ' ' &&
                          peek(r.text, digits + 1) == ' ' && is_digit(peek(r.text, digits + 2));
  return loose_line ? loose_hint : "";
}

}  // namespace reader

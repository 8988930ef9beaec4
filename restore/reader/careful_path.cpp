// SPDX-License-Identifier: MIT
// The careful path: a line of a whole dump read field by field, character by character,
// each departure refused with what was expected and what was found. It decides every
// refusal; the fast path only takes the lines that it would take alike.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "offset_fields.h"
#include "reader_internal.h"

namespace reader {

// A cell's characters as a message shows them: up to its width, as far as they go before
// a space.
void quote_cell(dump_text& text, std::size_t ahead, int length, char* out, std::size_t size) {
  std::size_t chars = 0;
  while (chars < static_cast<std::size_t>(length) && peek(text, ahead + chars) != ' ') {
    ++chars;
  }
  quote_text(text, ahead, chars, out, size);
}

// Reads the cell at `ahead`: its digits and value. Refuses a cell that is no byte.
bool take_cell(reading& r, std::size_t ahead, unsigned char& value) {
  const base_layout& layout = *r.layout;
  const digit_table& values =
      r.cells_only ? edited_digits[row_of(r.layout)] : strict_digits[row_of(r.layout)];
  unsigned sum = 0;
  int lower_case = 0;
  value = 0;
  for (int d = 0; d < layout.cell_digits; ++d) {
    const int c = peek(r.text, ahead + static_cast<std::size_t>(d));
    const unsigned digit = c == end_of_dump ? not_a_digit : values[static_cast<unsigned>(c)];
    if (digit == not_a_digit) {
      char found[64];
      if (c == ' ' || c == end_of_dump || is_line_end(c)) {
        char end[64];
        describe_char(c, end, sizeof end);
        if (d == 0) {
          return refuse_at(r, ahead, "expected a cell of %d %s digits, found %s",
                           layout.cell_digits, base_name(r.layout), end);
        }
        quote_text(r.text, ahead, static_cast<std::size_t>(d), found, sizeof found);
        return refuse_at(r, ahead, "expected a cell of %d %s digits, found %s, then %s",
                         layout.cell_digits, base_name(r.layout), found, end);
      }
      lower_case += (layout.radix == 16 &&
                     edited_digits[row_of(r.layout)][static_cast<unsigned>(c)] != not_a_digit)
                        ? 1
                        : 0;
      quote_cell(r.text, ahead, layout.cell_digits, found, sizeof found);
      return refuse_at(r, ahead, "cell %s is not a %s byte%s", found, base_name(r.layout),
                       lower_case != 0 ? ": its digits are upper case" : "");
    }
    sum = sum * layout.radix + digit;
  }
  if (sum > 255) {
    char found[64];
    quote_cell(r.text, ahead, layout.cell_digits, found, sizeof found);
    return refuse_at(r, ahead, "cell %s is not a %s byte: it is more than 255", found,
                     base_name(r.layout));
  }
  value = static_cast<unsigned char>(sum);
  return true;
}

// The line's cells from `ahead` on, up to sixteen, each followed by its space; stops where
// the fill of an incomplete last line begins. Returns the count, or -1 after a fault.
int take_cells(reading& r, std::size_t& ahead, unsigned char* values) {
  const int width = cell_length(*r.layout);
  int count = 0;
  for (; count < bytes_per_line; ++count) {
    if (count > 0 && peek(r.text, ahead) == ' ') {
      break;  // the fill of an incomplete last line
    }
    if (!take_cell(r, ahead, values[count])) {
      return -1;
    }
    const std::size_t gap = ahead + static_cast<std::size_t>(r.layout->cell_digits);
    if (peek(r.text, gap) != ' ') {
      char found[64];
      char cell[32];
      describe_char(peek(r.text, gap), found, sizeof found);
      quote_cell(r.text, ahead, r.layout->cell_digits, cell, sizeof cell);
      refuse_at(r, gap, "expected a space after cell %s, found %s", cell, found);
      return -1;
    }
    ahead += static_cast<std::size_t>(width);
  }
  return count;
}

// The character column of count bytes at `ahead`, after its leading space.
bool take_character_column(reading& r, std::size_t ahead, const unsigned char* values, int count) {
  for (int i = 0; i < count; ++i) {
    const int c = peek(r.text, ahead + static_cast<std::size_t>(i));
    const char expected = shown_char(values[i]);
    if (c != static_cast<unsigned char>(expected)) {
      char found[64];
      describe_char(c, found, sizeof found);
      char cell[32];
      std::snprintf(cell, sizeof cell, "%02X", static_cast<unsigned>(values[i]));
      // A character that is there but not its cell's is most often a cell edited by hand:
      // the message says which reading keeps what.
      const bool edited = c != end_of_dump && !is_line_end(c);
      return refuse_at(r, ahead + static_cast<std::size_t>(i),
                       "expected \"%c\" in the character column for the byte 0x%s, found %s%s%s%s",
                       expected, cell, found,
                       edited ? "; a dump whose cells were edited by hand restores with "
                                "--cells-only and the dump's base, which keep the cell's byte 0x"
                              : "",
                       edited ? cell : "", edited ? " and do not read the character" : "");
    }
  }
  return true;
}

namespace {

// Whether the text at the reading's place holds the offset's digits; a hand-edited dump's
// hexadecimal digits may be lower case.
bool has_offset_digits(reading& r, const offset_field& offset, std::size_t width) {
  dump_text& text = r.text;
  if (read_ahead(text, width) < width) {
    return false;
  }
  if (!r.cells_only) {
    return std::memcmp(text.chars + text.at, offset.digits, width) == 0;
  }
  const digit_table& values = edited_digits[row_of(r.layout)];
  for (std::size_t i = 0; i < width; ++i) {
    if (values[static_cast<unsigned char>(text.chars[text.at + i])] !=
        values[static_cast<unsigned char>(offset.digits[i])]) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool take_offset_field(reading& r, const offset_field& offset, const char* expected) {
  dump_text& text = r.text;
  const auto width = static_cast<std::size_t>(offset.width);
  const bool digits_match = has_offset_digits(r, offset, width);
  const int after = peek(text, width);
  const digit_table& values =
      r.cells_only ? edited_digits[row_of(r.layout)] : strict_digits[row_of(r.layout)];
  const bool longer = after != end_of_dump && values[after & 0xFF] != not_a_digit;
  if (!digits_match || longer) {
    char found[64];
    quote_word(text, 0, found, sizeof found);
    return refuse_at(r, 0, "expected the offset %s, found %s%s", expected, found,
                     r.cells_only ? loose_hint_for_line(r) : "");
  }
  for (std::size_t space = width; space < width + 2; ++space) {
    if (peek(text, space) != ' ') {
      char found[64];
      describe_char(peek(text, space), found, sizeof found);
      return refuse_at(r, space, "expected two spaces after the offset, found %s", found);
    }
  }
  return true;
}

namespace {

// What can stand where a line of cells begins, other than one: the closing newline, the
// end of a cut dump, vexlorn's read-error message. Returns whether the line is one of
// those, with `taken` saying whether it was sound and `last` set.
bool take_line_that_ends_the_dump(reading& r, const line_reader& lines, const char* expected,
                                  bool& last, bool& taken) {
  dump_text& text = r.text;
  const int first = peek(text);
  if (is_line_end(first)) {  // the closing newline, after a multiple of sixteen bytes
    last = true;
    taken = take_line_end(r, "a line end") && take_end(r, "its closing newline");
    return true;
  }
  if (first == end_of_dump) {
    taken = lines.complete_lines == 0
                ? refuse_at(r, 0, "expected the dump after the banner, found the end of the dump")
                : refuse_at(r, 0,
                            "expected the line at offset %s or the closing newline, found the "
                            "end of the dump",
                            expected);
    return true;
  }
  if (starts_with(text, read_error_text)) {
    taken = take_end(r, "its last line");
    return true;
  }
  return false;
}

}  // namespace

// The fill of a line's missing cells and the character column's own space, at `ahead`.
bool take_fill(reading& r, std::size_t& ahead, int count) {
  const std::size_t fill_length = static_cast<std::size_t>(bytes_per_line - count) *
                                      static_cast<std::size_t>(cell_length(*r.layout)) +
                                  1;
  for (std::size_t i = 0; i < fill_length; ++i) {
    if (peek(r.text, ahead + i) != ' ') {
      char found[64];
      describe_char(peek(r.text, ahead + i), found, sizeof found);
      if (count == bytes_per_line) {
        return refuse_at(r, ahead + i, "expected the space before the character column, found %s",
                         found);
      }
      return refuse_at(r, ahead + i,
                       "expected a space of the fill of a last line of %d bytes (%zu "
                       "spaces before its characters), found %s",
                       count, fill_length, found);
    }
  }
  ahead += fill_length;
  return true;
}

// What opens a line of cells: one of the things that end the dump instead (then `done`,
// and the verdict on it is returned), or the offset field. Sets `last` when the dump has
// ended.
bool take_line_head(reading& r, const line_reader& lines, bool& last, bool& done) {
  last = false;
  char expected_offset[40];
  std::snprintf(expected_offset, sizeof expected_offset, "%.*s", lines.offset.width,
                lines.offset.digits);
  bool taken = false;
  done = take_line_that_ends_the_dump(r, lines, expected_offset, last, taken);
  return done ? taken : take_offset_field(r, lines.offset, expected_offset);
}

// What closes a line whose text has been taken: its line end, its bytes out, and after an
// incomplete last line the end of the dump, after a complete one the next line's offset.
bool take_line_tail(reading& r, line_reader& lines, const unsigned char* values, int count,
                    bool& last) {
  if (!take_line_end(r, "the line end after the character column") ||
      !put_bytes(r.sink, values, static_cast<std::size_t>(count))) {
    return false;
  }
  if (count < bytes_per_line) {
    last = true;
    return take_end(r, "its incomplete last line");
  }
  ++lines.complete_lines;
  advance_offset(lines.offset, row_of(r.layout));
  return true;
}

// The careful path: one line, field by field, character by character. Sets `last` when
// the dump has ended with it (its closing newline, or an incomplete last line).
bool take_line_carefully(reading& r, line_reader& lines, bool& last) {
  bool done = false;
  const bool taken = take_line_head(r, lines, last, done);
  if (done || !taken) {
    return taken;
  }
  std::size_t ahead = static_cast<std::size_t>(lines.offset.width) + 2;
  unsigned char values[bytes_per_line];
  const int count = take_cells(r, ahead, values);
  if (count < 0 || !take_fill(r, ahead, count) || !take_character_column(r, ahead, values, count)) {
    return false;
  }
  r.text.at += ahead + static_cast<std::size_t>(count);
  return take_line_tail(r, lines, values, count, last);
}

}  // namespace reader

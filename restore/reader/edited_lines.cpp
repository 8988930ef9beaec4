// SPDX-License-Identifier: MIT
// Hand-edited lines (--cells-only), checked as a whole dump's are but for the character
// column's text: its cells make the bytes, and where the characters disagree it is
// counted, not refused. An editor may have trimmed the spaces that end a line.
#include <cstdint>
#include <cstdio>

#include "reader_internal.h"

namespace reader {

namespace {

// An editor may trim the spaces that end a line: a line end or the end of the dump there.
bool is_trimmed_end(int c) {
  return c == end_of_dump || is_line_end(c);
}

}  // namespace

// An edited line's cells from `ahead` on, up to sixteen, each followed by its space; stops
// where the fill begins, or where an editor trimmed the line after a cell (`trimmed`).
// Returns the count, or -1 after a fault.
int take_edited_cells(reading& r, std::size_t& ahead, unsigned char* values, bool& trimmed) {
  const auto digits = static_cast<std::size_t>(r.layout->cell_digits);
  trimmed = false;
  int count = 0;
  for (; count < bytes_per_line; ++count) {
    const int first = peek(r.text, ahead);
    if (count > 0 && (first == ' ' || is_trimmed_end(first))) {
      trimmed = first != ' ';
      break;
    }
    if (!take_cell(r, ahead, values[count])) {
      return -1;
    }
    const int after = peek(r.text, ahead + digits);
    if (is_trimmed_end(after)) {
      ahead += digits;
      trimmed = true;
      return count + 1;
    }
    if (after != ' ') {
      char found[64];
      char cell[32];
      describe_char(after, found, sizeof found);
      quote_cell(r.text, ahead, r.layout->cell_digits, cell, sizeof cell);
      refuse_at(r, ahead + digits, "expected a space after cell %s, found %s", cell, found);
      return -1;
    }
    ahead += digits + 1;
  }
  return count;
}

// The fill of an edited line, up to where an editor may have trimmed it.
bool take_edited_fill(reading& r, std::size_t& ahead, int count, bool& trimmed) {
  const std::size_t fill_length = static_cast<std::size_t>(bytes_per_line - count) *
                                      static_cast<std::size_t>(cell_length(*r.layout)) +
                                  1;
  for (std::size_t i = 0; i < fill_length; ++i) {
    const int c = peek(r.text, ahead + i);
    if (is_trimmed_end(c)) {
      ahead += i;
      trimmed = true;
      return true;
    }
    if (c != ' ') {
      char found[64];
      describe_char(c, found, sizeof found);
      if (count == bytes_per_line) {
        return refuse_at(r, ahead + i, "expected the space before the character column, found %s%s",
                         found, loose_hint_for_line(r));
      }
      return refuse_at(r, ahead + i,
                       "expected a space of the fill of a last line of %d bytes (%zu spaces "
                       "before its characters), found %s%s",
                       count, fill_length, found, loose_hint_for_line(r));
    }
  }
  ahead += fill_length;
  return true;
}

// The character column of an edited line: as long as its cells, each character anything
// but a line end, and not compared with its cell, but a disagreement is counted. The end
// that an editor trimmed may only have held spaces.
bool take_edited_characters(reading& r, std::size_t ahead, const unsigned char* values, int count,
                            bool trimmed) {
  std::size_t present = 0;
  while (!trimmed && present < static_cast<std::size_t>(count) &&
         !is_trimmed_end(peek(r.text, ahead + present))) {
    ++present;
  }
  bool disagrees = false;
  for (std::size_t i = 0; i < present; ++i) {
    if (!disagrees &&
        peek(r.text, ahead + i) != static_cast<unsigned char>(shown_char(values[i]))) {
      disagrees = true;
      column_disagreement& d = r.disagreement;
      d.first_line = d.lines == 0 ? r.text.line : d.first_line;
      d.first_column =
          d.lines == 0 ? position(r.text) + ahead + i - r.text.line_start + 1 : d.first_column;
      ++d.lines;
    }
  }
  for (std::size_t i = present; i < static_cast<std::size_t>(count); ++i) {
    if (values[i] != ' ') {
      char found[64];
      describe_char(peek(r.text, ahead + present), found, sizeof found);
      return refuse_at(r, ahead + present,
                       "expected the character column's %d characters, found %s after %zu", count,
                       found, present);
    }
  }
  r.text.at += ahead + present;
  return true;
}

// One line of an edited dump, checked as the careful path checks a line of a whole dump,
// but for the character column's text.
bool take_checked_edited_line(reading& r, line_reader& lines, bool& last) {
  bool done = false;
  const bool taken = take_line_head(r, lines, last, done);
  if (done || !taken) {
    return taken;
  }
  std::size_t ahead = static_cast<std::size_t>(lines.offset.width) + 2;
  unsigned char values[bytes_per_line];
  bool trimmed = false;
  const int count = take_edited_cells(r, ahead, values, trimmed);
  if (count < 0 || (!trimmed && !take_edited_fill(r, ahead, count, trimmed)) ||
      !take_edited_characters(r, ahead, values, count, trimmed)) {
    return false;
  }
  return take_line_tail(r, lines, values, count, last);
}

}  // namespace reader

// SPDX-License-Identifier: MIT
// What the reader's units share beyond the text and the reading's state: the layouts'
// digits, the offset a line must open with, and the checks that one part of a dump's
// grammar hands to another.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "dump_format.h"
#include "reading_state.h"

namespace reader {

// The value of each character as a digit of a base, or not_a_digit, which also makes any
// value it enters wrong (the fast path counts on that).
constexpr unsigned char not_a_digit = 0x80;
using digit_table = std::array<unsigned char, 256>;

constexpr digit_table make_digit_table(unsigned radix, bool lower_case_too) {
  digit_table table{};
  for (unsigned c = 0; c < table.size(); ++c) {
    table[c] = not_a_digit;
  }
  for (unsigned value = 0; value < radix; ++value) {
    table[static_cast<unsigned char>(digit_chars[value])] = static_cast<unsigned char>(value);
    if (lower_case_too && value >= 10) {
      table['a' + value - 10] = static_cast<unsigned char>(value);
    }
  }
  return table;
}

template <bool lower_case_too, std::size_t... row>
constexpr std::array<digit_table, layout_count> make_digit_tables(
    std::index_sequence<row...> /*rows*/) {
  return {make_digit_table(layouts[row].radix, lower_case_too)...};
}

inline constexpr auto strict_digits =
    make_digit_tables<false>(std::make_index_sequence<layout_count>{});
inline constexpr auto edited_digits =
    make_digit_tables<true>(std::make_index_sequence<layout_count>{});

inline std::size_t row_of(const base_layout* layout) {
  return static_cast<std::size_t>(layout - layouts);
}

// What the next line must begin with: the offset of its first byte, in the base, with at
// least six digits. Kept as text and counted on by sixteen each line.
struct offset_field {
  char digits[32];
  int width;
};

struct line_reader {
  offset_field offset;
  std::uint64_t complete_lines;  // read so far
};

// Where a cells-only reading refuses what one with --loose would take, the message says so.
constexpr const char* loose_hint =
    "; with --loose, --cells-only takes lines of any number of cells and offsets of any value";

// The hint where a loose reading would take the line at the reading's place: an offset of
// any value, two spaces and a cell; "" where it would not.
const char* loose_hint_for_line(reading& r);

// ---- the whole dump

// The end of the dump, after its closing newline; `after` names what came last.
bool take_end(reading& r, const char* after);

// vexlorn's message after the dump of a file that it could not read to its end.
bool refuse_read_error(reading& r);

// A UTF-16LE dump whose last byte is half a character.
parse_outcome refuse_odd_final_byte(reading& r);

// Reads the whole dump in the reading's base: banner, lines and end.
parse_outcome read_dump(reading& r);

// Reads a fragment's lines in the reading's base, each checked against the file's size.
// Where file.write_at is set, each line's bytes are written at its offset once the line
// has been taken; without it, the fragment is only checked.
parse_outcome read_fragment(reading& r, const patch_file& file);

// ---- base 2

parse_outcome take_bits(reading& r);
// Hand-edited base 2: the digits may be split over lines, empty lines included.
parse_outcome take_edited_bits(reading& r);

// ---- the careful path, field by field

// A cell's characters as a message shows them: up to its width, as far as they go before
// a space.
void quote_cell(dump_text& text, std::size_t ahead, int length, char* out, std::size_t size);

// Reads the cell at `ahead`: its digits and value. Refuses a cell that is no byte.
bool take_cell(reading& r, std::size_t ahead, unsigned char& value);

// The line's cells from `ahead` on, up to sixteen, each followed by its space; stops where
// the fill of an incomplete last line begins. Returns the count, or -1 after a fault.
int take_cells(reading& r, std::size_t& ahead, unsigned char* values);

// The character column of count bytes at `ahead`, after its leading space.
bool take_character_column(reading& r, std::size_t ahead, const unsigned char* values, int count);

// The offset field at the reading's place: the offset's digits, then two spaces.
bool take_offset_field(reading& r, const offset_field& offset, const char* expected);

// The fill of a line's missing cells and the character column's own space, at `ahead`.
bool take_fill(reading& r, std::size_t& ahead, int count);

// What opens a line of cells: one of the things that end the dump instead (then `done`,
// and the verdict on it is returned), or the offset field. Sets `last` when the dump has
// ended.
bool take_line_head(reading& r, const line_reader& lines, bool& last, bool& done);

// What closes a line whose text has been taken: its line end, its bytes out, and after an
// incomplete last line the end of the dump, after a complete one the next line's offset.
bool take_line_tail(reading& r, line_reader& lines, const unsigned char* values, int count,
                    bool& last);

// One line, field by field, character by character. Sets `last` when the dump has ended
// with it (its closing newline, or an incomplete last line).
bool take_line_carefully(reading& r, line_reader& lines, bool& last);

// ---- hand-edited lines

// An edited line's cells from `ahead` on, up to sixteen; stops where the fill begins, or
// where an editor trimmed the line after a cell (`trimmed`). Returns the count, or -1.
int take_edited_cells(reading& r, std::size_t& ahead, unsigned char* values, bool& trimmed);

// The fill of an edited line, up to where an editor may have trimmed it.
bool take_edited_fill(reading& r, std::size_t& ahead, int count, bool& trimmed);

// The character column of an edited line, counted where it disagrees with its cells.
bool take_edited_characters(reading& r, std::size_t ahead, const unsigned char* values, int count,
                            bool trimmed);

// One line of an edited dump, checked as the careful path checks a line of a whole dump,
// but for the character column's text.
bool take_checked_edited_line(reading& r, line_reader& lines, bool& last);

// Hand-edited lines read loose: any offsets, any number of cells.
parse_outcome take_edited_lines(reading& r);

// ---- plain hex

// Where plain hex's bytes go, a run at a time, and the most it may give.
struct plain_target {
  bool (*take)(void* context, const unsigned char* bytes, std::size_t count);
  void* context;
  std::uint64_t most;
};

// Reads the whole text as plain hex: pairs of hex digits, spaces, tabs and line ends.
parse_outcome read_plain_hex(reading& r, const plain_target& target);

// ---- the line loop

// The lines of a dump in the reading's base, in the form chosen for the processor.
parse_outcome take_lines_of_base(reading& r);

// The fast path on complete lines that follow each other from `offset` on, at most
// most_lines of them, as a fragment's lines may: their bytes go to the reading's sink, and
// offset moves past them. Returns how many it took; none leaves the line to the careful path.
std::size_t take_following_lines(reading& r, offset_field& offset, std::size_t most_lines);

}  // namespace reader

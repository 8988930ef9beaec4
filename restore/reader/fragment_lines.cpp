// SPDX-License-Identifier: MIT
// A fragment of a dump, for a patch in place: lines at ascending offsets, any of them left
// out, each checked as strictly as a whole dump's line and against the file's size; or a
// diff, whose "-" lines must be what the file holds and whose "+" lines are written.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "offset_fields.h"
#include "reader_internal.h"

namespace reader {
namespace {

// The offset field of value as vexlorn writes it: at least six digits, zero-filled.
void set_offset_field(std::uint64_t value, const base_layout& layout, offset_field& field) {
  char reversed[sizeof field.digits];
  int count = 0;
  do {
    reversed[count++] = digit_chars[value % layout.radix];
    value /= layout.radix;
  } while (value != 0);
  field.width = count > offset_min_digits ? count : offset_min_digits;
  std::memset(field.digits, '0', static_cast<std::size_t>(field.width));
  for (int i = 0; i < count; ++i) {
    field.digits[field.width - 1 - i] = reversed[i];
  }
  std::memcpy(field.digits + field.width, "  ", 2);
}

// The value of the digits that open the line, and how many there are; false where they
// are none or more than 64 bits hold.
bool read_offset_value(reading& r, std::uint64_t& value, std::size_t& digits) {
  const digit_table& values =
      r.cells_only ? edited_digits[row_of(r.layout)] : strict_digits[row_of(r.layout)];
  const std::uint64_t radix = r.layout->radix;
  value = 0;
  bool fits = true;
  for (digits = 0; peek(r.text, digits) != end_of_dump &&
                   values[static_cast<unsigned>(peek(r.text, digits))] != not_a_digit;
       ++digits) {
    const unsigned digit = values[static_cast<unsigned>(peek(r.text, digits))];
    fits = fits && value <= (UINT64_MAX - digit) / radix;
    value = value * radix + digit;
  }
  return digits > 0 && fits;
}

// The offset that opens a fragment's line: a line's, after the line before, within the
// file, and written as vexlorn writes it.
bool take_fragment_offset(reading& r, const patch_file& file, std::uint64_t lowest,
                          std::uint64_t& value, offset_field& field) {
  std::size_t digits = 0;
  const bool read = read_offset_value(r, value, digits);
  char found[64];
  quote_word(r.text, 0, found, sizeof found);
  if (digits == 0) {
    return refuse_at(r, 0, "expected the offset of a line in %s digits, found %s",
                     base_name(r.layout), found);
  }
  if (read && value % bytes_per_line != 0) {
    return refuse_at(r, 0, "expected the offset of a line, a multiple of 16, found %s", found);
  }
  if (read && value < lowest) {
    set_offset_field(lowest, *r.layout, field);
    return refuse_at(r, 0,
                     "expected an offset of %.*s or more (the lines in ascending order), found %s",
                     field.width, field.digits, found);
  }
  if (!read || value >= file.size) {
    return refuse_at(r, 0, "expected a line within the file's %llu bytes, found the offset %s",
                     static_cast<unsigned long long>(file.size), found);
  }
  set_offset_field(value, *r.layout, field);
  char expected[40];
  std::snprintf(expected, sizeof expected, "%.*s", field.width, field.digits);
  return take_offset_field(r, field, expected);
}

// A line's cells stand within the file, and it has sixteen unless it is the file's last.
bool check_cells_against_file(reading& r, const patch_file& file, std::uint64_t offset,
                              std::size_t cells_at, int count) {
  if (file.size == unknown_file_size) {
    return true;
  }
  const std::uint64_t in_file = file.size - offset;
  const auto cell = static_cast<std::size_t>(cell_length(*r.layout));
  if (static_cast<std::uint64_t>(count) > in_file) {
    return refuse_at(r, cells_at + static_cast<std::size_t>(in_file) * cell,
                     "expected the line to end with the file's last byte, its cell %llu, found "
                     "a cell past the end of the file's %llu bytes",
                     static_cast<unsigned long long>(in_file),
                     static_cast<unsigned long long>(file.size));
  }
  if (count < bytes_per_line && static_cast<std::uint64_t>(count) < in_file) {
    return refuse_at(r, cells_at + static_cast<std::size_t>(count) * cell,
                     "expected 16 cells: only the file's last line has fewer, and the file has "
                     "%llu bytes",
                     static_cast<unsigned long long>(file.size));
  }
  return true;
}

// A line's cells, fill and character column after its offset field, checked as a whole
// dump's are, strictly or but for the characters' text.
int take_fragment_body(reading& r, const patch_file& file, std::uint64_t offset, std::size_t width,
                       unsigned char* values) {
  std::size_t ahead = width + 2;
  const std::size_t cells_at = ahead;
  if (!r.cells_only) {
    const int count = take_cells(r, ahead, values);
    if (count < 0 || !check_cells_against_file(r, file, offset, cells_at, count) ||
        !take_fill(r, ahead, count) || !take_character_column(r, ahead, values, count)) {
      return -1;
    }
    r.text.at += ahead + static_cast<std::size_t>(count);
    return count;
  }
  bool trimmed = false;
  const int count = take_edited_cells(r, ahead, values, trimmed);
  if (count < 0 || !check_cells_against_file(r, file, offset, cells_at, count) ||
      (!trimmed && !take_edited_fill(r, ahead, count, trimmed)) ||
      !take_edited_characters(r, ahead, values, count, trimmed)) {
    return -1;
  }
  return count;
}

bool write_line(reading& r, const patch_file& file, std::uint64_t offset,
                const unsigned char* values, int count) {
  if (file.write_at != nullptr &&
      !file.write_at(file.context, offset, values, static_cast<std::size_t>(count))) {
    r.sink.failed = true;
    return false;
  }
  return true;
}

// A diff's lines come in pairs at one offset: what FILE holds there after "-", what it is to
// hold after "+".
enum class fragment_kind { lines, diff };

struct fragment_state {
  fragment_kind kind;
  std::uint64_t lowest;        // the least offset the next line may have
  bool minus_pending;          // a "-" line waits for its "+"
  std::uint64_t minus_offset;  // its offset
  int minus_count;             // its cells
};

// A fault at a position of the current line that the reading has passed.
bool refuse_at_position(reading& r, std::uint64_t at, const char* text) {
  r.fault_position = at;
  r.fault.line = r.text.line;
  r.fault.column = at - r.text.line_start + 1;
  write_fault_text(r, "%s", text);
  return false;
}

// A "-" line's bytes against FILE's, where the reading checks against FILE: the first that
// differs is refused at its cell.
bool check_held_bytes(reading& r, const patch_file& file, std::uint64_t offset,
                      const unsigned char* values, int count, std::uint64_t cells_at) {
  if (file.read_at == nullptr || file.write_at != nullptr) {
    return true;  // the text alone, or the writes, after every line was checked
  }
  unsigned char held[bytes_per_line];
  if (!file.read_at(file.context, offset, held, static_cast<std::size_t>(count))) {
    r.sink.failed = true;
    return false;
  }
  for (int i = 0; i < count; ++i) {
    if (held[i] != values[i]) {
      char text[160];
      const std::uint64_t at = offset + static_cast<std::uint64_t>(i);
      std::snprintf(text, sizeof text,
                    "FILE does not hold these bytes: its byte at 0x%llX is 0x%02X, not 0x%02X",
                    static_cast<unsigned long long>(at), static_cast<unsigned>(held[i]),
                    static_cast<unsigned>(values[i]));
      return refuse_at_position(
          r, cells_at + static_cast<std::uint64_t>(i) * cell_length(*r.layout), text);
    }
  }
  return true;
}

// Where a diff's line is refused as one of files of other sizes, which does not apply.
constexpr const char* other_sizes = "; a diff of files of other sizes does not apply";

// The "-" or "+" that opens a diff's line, taken; false where it is missing or out of turn.
bool take_diff_sign(reading& r, fragment_state& state, bool& minus) {
  const int sign = peek(r.text);
  if (sign != '-' && sign != '+') {
    char found[64];
    describe_char(sign, found, sizeof found);
    return refuse_at(r, 0, "expected a line of the diff, after \"-\" or \"+\", found %s", found);
  }
  minus = sign == '-';
  if (minus && state.minus_pending) {
    return refuse_at(r, 0, "expected the \"+\" line after the \"-\" line before%s", other_sizes);
  }
  if (!minus && !state.minus_pending) {
    return refuse_at(r, 0, "expected a \"-\" line before this \"+\" line%s", other_sizes);
  }
  ++r.text.at;
  return true;
}

// The pair's second line: at the offset of the first, with as many cells.
bool check_pair(reading& r, const fragment_state& state, std::uint64_t offset, int count,
                std::uint64_t line_start) {
  char text[160];
  if (offset != state.minus_offset) {
    std::snprintf(text, sizeof text,
                  "expected the \"+\" line of the \"-\" line before, at its offset%s", other_sizes);
    return refuse_at_position(r, line_start, text);
  }
  if (count != state.minus_count) {
    std::snprintf(text, sizeof text, "expected %d cells, as the \"-\" line has%s",
                  state.minus_count, other_sizes);
    return refuse_at_position(r, line_start, text);
  }
  return true;
}

// The complete lines that follow a fragment's line one after another, within the file, go
// the fast way, as a whole dump's do, and their bytes are written as one run; the first
// that does not, or a last line of fewer cells, is left to the careful path.
bool take_following(reading& r, const patch_file& file, fragment_state& state) {
  const std::uint64_t next = state.lowest;
  if (next >= file.size) {
    return true;
  }
  const std::uint64_t whole = (file.size - next) / bytes_per_line;
  offset_field field{};
  set_offset_field(next, *r.layout, field);
  r.sink.used = 0;
  const std::size_t lines =
      take_following_lines(r, field, whole < SIZE_MAX ? static_cast<std::size_t>(whole) : SIZE_MAX);
  if (lines == 0) {
    return !r.sink.failed;
  }
  const std::size_t count = lines * bytes_per_line;
  const bool written =
      file.write_at == nullptr || file.write_at(file.context, next, r.sink.bytes, count);
  r.sink.used = 0;
  r.sink.failed = !written;
  state.lowest = next + count;
  return written;
}

// One line of a fragment, or of a diff.
bool take_fragment_line(reading& r, const patch_file& file, fragment_state& state) {
  bool minus = false;
  if (state.kind == fragment_kind::diff && !take_diff_sign(r, state, minus)) {
    return false;
  }
  const std::uint64_t line_start = position(r.text);
  std::uint64_t offset = 0;
  offset_field field{};
  if (!take_fragment_offset(r, file, state.lowest, offset, field)) {
    return false;
  }
  unsigned char values[bytes_per_line];
  const auto width = static_cast<std::size_t>(field.width);
  const int count = take_fragment_body(r, file, offset, width, values);
  if (count < 0) {
    return false;
  }
  if (minus) {
    if (!check_held_bytes(r, file, offset, values, count, line_start + width + 2)) {
      return false;
    }
    state = fragment_state{state.kind, offset, true, offset, count};
    return take_line_end(r, "the line end after the character column");
  }
  if (state.kind == fragment_kind::diff && !check_pair(r, state, offset, count, line_start)) {
    return false;
  }
  if (!take_line_end(r, "the line end after the character column")) {
    return false;
  }
  state.lowest = offset + bytes_per_line;
  state.minus_pending = false;
  return write_line(r, file, offset, values, count) &&
         (state.kind == fragment_kind::diff || count < bytes_per_line ||
          take_following(r, file, state));
}

parse_outcome take_fragment_lines(reading& r, const patch_file& file) {
  if (peek(r.text) == end_of_dump) {
    refuse_at(r, 0, "expected lines of a dump, found an empty file");
    return parse_outcome::refused;
  }
  if (starts_with(r.text, VEXLORN_NAME)) {
    refuse_at(r, 0,
              "expected lines of a dump, found vexlorn's banner: a patch is only the lines to "
              "write, as vexlorn-slice prints them");
    return parse_outcome::refused;
  }
  const int first = peek(r.text);
  fragment_state state{first == '-' || first == '+' ? fragment_kind::diff : fragment_kind::lines, 0,
                       false, 0, 0};
  while (peek(r.text) != end_of_dump && !is_final_ctrl_z(r.text)) {
    if (!take_fragment_line(r, file, state)) {
      return r.sink.failed ? parse_outcome::write_failed : parse_outcome::refused;
    }
  }
  if (state.minus_pending) {
    refuse_at(r, 0, "expected the \"+\" line after the last \"-\" line, found the end%s",
              other_sizes);
    return parse_outcome::refused;
  }
  return parse_outcome::complete;
}

}  // namespace

parse_outcome read_fragment(reading& r, const patch_file& file) {
  const parse_outcome outcome = take_fragment_lines(r, file);
  if (r.text.odd_final_byte >= 0 && outcome == parse_outcome::complete) {
    return refuse_odd_final_byte(r);
  }
  return outcome;
}

}  // namespace reader

// SPDX-License-Identifier: MIT
// The checks of a dump as vexlorn writes it: the optional banner, then lines of offset,
// cells and character column (or base 2's one line of digits), then the closing newline;
// and the looser reading of a dump edited by hand. The first departure ends the reading
// with its place.
//
// Complete lines take a fast path that checks a whole line at once and, on any doubt, hands
// it to the careful path, which walks it character by character and says what is wrong.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "compiler_hints.h"
#include "line_vectors.h"
#include "platform_stdio.h"
#include "reading.h"

namespace dump_reading {
namespace {

// ---- banner and vexlorn's other outputs

bool is_version_char(int c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
         c == '+' || c == '-' || c == '~';
}

// Takes the banner's first line at the reading's place: "vexlorn", optionally a space and
// a version, " - " and the description.
bool take_banner_title(reading& r) {
  dump_text& text = r.text;
  text.at += std::strlen(VEXLORN_NAME);
  // A version starts with a digit or letter: "vexlorn - prints" has none.
  const int first = peek(text, 1);
  const bool starts_version = (first >= '0' && first <= '9') || (first >= 'A' && first <= 'Z') ||
                              (first >= 'a' && first <= 'z');
  if (peek(text) == ' ' && starts_version) {
    std::size_t length = 1;
    while (is_version_char(peek(text, length))) {
      ++length;
    }
    text.at += length;
  }
  if (!starts_with(text, " - " VEXLORN_DESCRIPTION)) {
    char found[64];
    quote_text(text, 0, 40, found, sizeof found);
    return refuse_at(r, 0, "expected \" - " VEXLORN_DESCRIPTION "\" in the banner, found %s",
                     found);
  }
  text.at += std::strlen(" - " VEXLORN_DESCRIPTION);
  return take_line_end(r, "the end of the banner's first line");
}

// A first line that is not the banner's, before the credit line, or a dump that ends
// within the banner's first word: the banner is damaged, whatever the base.
bool refuse_damaged_banner(reading& r) {
  dump_text& text = r.text;
  std::size_t length = 0;
  while (length < 2 * longest_line && peek(text, length) != end_of_dump &&
         !is_line_end(peek(text, length))) {
    ++length;
  }
  const std::size_t name_length = std::strlen(VEXLORN_NAME);
  if (peek(text, length) == end_of_dump && length > 0 && length < name_length &&
      std::memcmp(text.chars + text.at, VEXLORN_NAME, length) == 0) {
    return refuse_at(r, length, "expected the banner's first line, found the end of the dump");
  }
  std::size_t next = length + (peek(text, length) == '\r' ? 1 : 0);
  next += peek(text, next) == '\n' ? 1 : 0;
  for (const char* c = VEXLORN_CREDIT; *c != '\0'; ++c, ++next) {
    if (peek(text, next) != static_cast<unsigned char>(*c)) {
      return true;
    }
  }
  char found[64];
  quote_text(text, 0, 40, found, sizeof found);
  return refuse_at(r, 0,
                   "expected the banner's first line \"" VEXLORN_NAME
                   " VERSION - " VEXLORN_DESCRIPTION "\", found %s",
                   found);
}

// Takes both lines of the banner where the dump has them; a lone credit line is refused,
// since a banner is kept or stripped whole.
bool take_banner(reading& r) {
  dump_text& text = r.text;
  if (starts_with(text, VEXLORN_CREDIT)) {
    return refuse_at(r, 0,
                     "expected both banner lines or neither, found the credit line without the "
                     "first");
  }
  if (!starts_with(text, VEXLORN_NAME) || !(peek(text, std::strlen(VEXLORN_NAME)) == ' ' ||
                                            is_line_end(peek(text, std::strlen(VEXLORN_NAME))))) {
    return refuse_damaged_banner(r);
  }
  r.has_banner = true;
  if (!take_banner_title(r)) {
    return false;
  }
  if (!starts_with(text, VEXLORN_CREDIT)) {
    char found[64];
    quote_text(text, 0, 40, found, sizeof found);
    return refuse_at(r, 0, "expected the banner's credit line \"" VEXLORN_CREDIT "\", found %s",
                     found);
  }
  text.at += std::strlen(VEXLORN_CREDIT);
  return take_line_end(r, "the end of the banner's credit line");
}

// The first line of the usage text, without its line end.
std::size_t usage_first_line_length() {
  return static_cast<std::size_t>(std::strchr(usage_text, '\n') - usage_text);
}

// vexlorn's outputs that are not dumps, where the dump's first line would be.
bool refuse_other_outputs(reading& r) {
  dump_text& text = r.text;
  if (read_ahead(text, usage_first_line_length()) >= usage_first_line_length() &&
      std::memcmp(text.chars + text.at, usage_text, usage_first_line_length()) == 0) {
    return refuse_at(r, 0,
                     "expected a dump, found vexlorn's usage text: it was given a wrong "
                     "command line");
  }
  if (starts_with(text, open_error_text)) {
    char found[120];
    quote_text(text, 0, 100, found, sizeof found);
    return refuse_at(r, 0, "expected a dump, found %s: vexlorn could not open its file", found);
  }
  return true;
}

// vexlorn's message after the dump of a file that it could not read to its end.
bool refuse_read_error(reading& r) {
  char found[120];
  quote_text(r.text, 0, 100, found, sizeof found);
  return refuse_at(r, 0,
                   "the dump is incomplete: found %s, vexlorn's message for a file that it "
                   "could not read to its end",
                   found);
}

// The end of the dump, after its closing newline.
bool take_end(reading& r, const char* after) {
  dump_text& text = r.text;
  if (peek(text) == end_of_dump || is_final_ctrl_z(text)) {
    return true;
  }
  if (starts_with(text, read_error_text)) {
    return refuse_read_error(r);
  }
  char found[64];
  quote_text(text, 0, 20, found, sizeof found);
  if (is_line_end(peek(text))) {
    describe_char(peek(text), found, sizeof found);
  }
  return refuse_at(r, 0, "expected the end of the dump after %s, found %s", after, found);
}

// ---- base 2: one line of digits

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

// ---- bases 8, 10 and 16: lines of sixteen cells

// What the next line must begin with: the offset of its first byte, in the base, with at
// least six digits. Kept as text and counted on by sixteen each line.
struct offset_field {
  char digits[32];
  int width;
};

// The digits are followed by the field's two spaces, so that a line's start is compared in
// one go.
void start_offsets(offset_field& field) {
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
void advance_offset_of_rows(offset_field& field, std::size_t wanted,
                            std::index_sequence<row...> /*rows*/) {
  (void)((wanted == row && (advance_offset_of_row<row>(field), true)) || ...);
}

void advance_offset(offset_field& field, std::size_t row) {
  advance_offset_of_rows(field, row, std::make_index_sequence<layout_count>{});
}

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

// The offset field at the reading's place: the offset's digits, then two spaces.
// Where a cells-only reading refuses what one with --loose would take, the message says so.
constexpr const char* loose_hint =
    "; with --loose, --cells-only takes lines of any number of cells and offsets of any value";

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
                     r.cells_only ? loose_hint : "");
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

struct line_reader {
  offset_field offset;
  std::uint64_t complete_lines;  // read so far
};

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

// ---- the fast path: a whole line checked without reading back what it has stored

// Whether the text at chars opens with the offset field, its digits and two spaces: up to
// sixteen characters (fourteen digits, 2^56 bytes in base 16) as two words that overlap
// where the field is shorter, a longer one as bytes.
VEXLORN_ALWAYS_INLINE bool offset_matches(const char* chars, const offset_field& offset) {
  const auto length = static_cast<std::size_t>(offset.width) + 2;
  constexpr std::size_t word = sizeof(std::uint64_t);
  static_assert(offset_min_digits + 2 >= word, "the shortest field is a word at least");
  if (length > 2 * word) {
    return std::memcmp(chars, offset.digits, length) == 0;
  }
  std::uint64_t found[2] = {};
  std::uint64_t expected[2] = {};
  std::memcpy(&found[0], chars, word);
  std::memcpy(&found[1], chars + length - word, word);
  std::memcpy(&expected[0], offset.digits, word);
  std::memcpy(&expected[1], offset.digits + length - word, word);
  return ((found[0] ^ expected[0]) | (found[1] ^ expected[1])) == 0;
}

// The line's cells and character column, checked in the form asked for; the bytes go to
// `out` as they are made, and count only if the line is taken.
template <std::size_t row, line_form form>
VEXLORN_ALWAYS_INLINE bool take_cells_and_column(const char* cells, const char* column,
                                                 unsigned char* out) {
#if defined(VEXLORN_LINE_VECTORS)
  if constexpr (form == line_form::vector || form == line_form::wide) {
    return take_cells_and_column_vector<row>(cells, column, out);
  }
#endif
  line_bytes bytes{};
  const bool taken =
      take_cells_portable<row>(cells, bytes) && shown_chars_match_portable(bytes, column);
  std::memcpy(out, &bytes.low, sizeof bytes.low);
  std::memcpy(out + sizeof bytes.low, &bytes.high, sizeof bytes.high);
  return taken;
}

// A run of complete lines for the fast path: the text from the reading's place and the
// room for their bytes.
struct line_run {
  const char* chars;
  std::size_t available;  // characters of text there
  unsigned char* out;
  std::size_t most_lines;  // whose bytes the room holds
  bool crlf;
  std::size_t taken_chars;  // of the lines taken
};

// The fast path: complete lines checked as a whole, for one base's row, as many as follow
// each other in the text. A line's offset, cells, the column's space, its characters and
// its line end must be exactly what vexlorn writes for the bytes its cells read as. Returns
// how many lines were taken; the first that is not, or is not complete, is left to the
// careful path, which says what is wrong.
template <std::size_t row, line_form form>
VEXLORN_ALWAYS_INLINE std::size_t take_complete_lines(line_run& run, offset_field& offset) {
  constexpr base_layout layout = layouts[row];
  constexpr std::size_t cells_length =
      bytes_per_line * static_cast<std::size_t>(cell_length(layout));
  // The run's fields in registers: the bytes' stores could otherwise change them.
  const char* const text = run.chars;
  const std::size_t available = run.available;
  unsigned char* out = run.out;
  const std::size_t most_lines = run.most_lines;
  const bool crlf = run.crlf;
  const std::size_t line_end_length = crlf ? 2 : 1;
  std::size_t taken_chars = 0;
  std::size_t lines = 0;
  for (; lines < most_lines; ++lines) {
    const auto width = static_cast<std::size_t>(offset.width);
    const std::size_t length = width + 2 + cells_length + 1 + bytes_per_line + line_end_length;
    const char* chars = text + taken_chars;
    if (available - taken_chars < length || !offset_matches(chars, offset)) {
      break;
    }
    // The next line's offset is made now, a line's work before it is read: its digits are
    // stored one by one, and a read of them all at once must not wait for those stores.
    const offset_field this_offset = offset;
    advance_offset_of_row<row>(offset);
    const char* cells = chars + width + 2;
    const char* column = cells + cells_length + 1;
    const bool line_end_matches =
        crlf ? column[bytes_per_line] == '\r' && column[bytes_per_line + 1] == '\n'
             : column[bytes_per_line] == '\n';
    if (!take_cells_and_column<row, form>(cells, column, out + lines * bytes_per_line) ||
        cells[cells_length] != ' ' || !line_end_matches) {
      offset = this_offset;
      break;
    }
    taken_chars += length;
  }
  run.taken_chars = taken_chars;
  return lines;
}

// The offset field of a run's line in bases 8 and 16 as two words in registers, the
// field's first eight characters and its last eight (they overlap in a shorter field),
// with its next-to-last digit apart: the last digit stays 0, and the one before it moves
// from line to line, carrying into the ones before only every 16 (base 16) or 4 (base 8)
// lines. The words hold that digit as '0' and its value is counted on its own, so that a
// line's words are made from the count without waiting for the line before.
struct offset_words {
  std::uint64_t first;
  std::uint64_t last;
  std::size_t width;
  std::uint64_t first_unit;  // the moving digit's unit in the first word, 0 if not in it
  unsigned moving;           // the moving digit's value
};

constexpr std::size_t word_size = sizeof(std::uint64_t);
// The next-to-last digit stands at this place of the last word, whatever the width.
constexpr unsigned moving_digit_at = 8 * (word_size - 4);

template <std::size_t row>
offset_words load_offset_words(const offset_field& offset) {
  offset_words words{0, 0, static_cast<std::size_t>(offset.width), 0, 0};
  const char digit = offset.digits[words.width - 2];
  words.moving = strict_digits[row][static_cast<unsigned char>(digit)];
  const std::uint64_t from_zero = static_cast<unsigned char>(digit) - std::uint64_t{'0'};
  std::memcpy(&words.first, offset.digits, word_size);
  std::memcpy(&words.last, offset.digits + words.width + 2 - word_size, word_size);
  if (words.width <= word_size + 1) {
    words.first_unit = std::uint64_t{1} << (8 * (words.width - 2));
  }
  words.first -= from_zero * words.first_unit;
  words.last -= from_zero << moving_digit_at;
  return words;
}

// Each digit value's character, from '0'.
template <std::size_t row>
constexpr std::array<unsigned char, 16> make_digits_from_zero() {
  std::array<unsigned char, 16> from_zero{};
  for (unsigned value = 0; value < layouts[row].radix; ++value) {
    from_zero[value] = static_cast<unsigned char>(digit_chars[value] - '0');
  }
  return from_zero;
}

template <std::size_t row>
inline constexpr std::array<unsigned char, 16> digits_from_zero = make_digits_from_zero<row>();

// Whether the line at chars opens with the offset field whose moving digit is `moving`.
template <std::size_t row>
VEXLORN_ALWAYS_INLINE bool offset_words_match(const char* chars, const offset_words& words,
                                              unsigned moving) {
  const std::uint64_t digit = digits_from_zero<row>[moving];
  std::uint64_t found_first = 0;
  std::uint64_t found_last = 0;
  std::memcpy(&found_first, chars, word_size);
  std::memcpy(&found_last, chars + words.width + 2 - word_size, word_size);
  return ((found_first ^ (words.first + digit * words.first_unit)) |
          (found_last ^ (words.last + (digit << moving_digit_at)))) == 0;
}

// 1 in base 16, 2 in base 8: offsets are multiples of sixteen.
template <std::size_t row>
constexpr unsigned moving_step = bytes_per_line / layouts[row].radix;

// The field as far as the lines taken, written back: the moving digit of the line after the
// last taken, or where that carries, the field of the last moved on in memory.
template <std::size_t row>
void store_offset_words(const offset_words& words, offset_field& offset) {
  constexpr unsigned radix = layouts[row].radix;
  constexpr unsigned step = moving_step<row>;
  if (words.moving < radix) {
    offset.digits[words.width - 2] = digit_chars[words.moving];
  } else {
    offset.digits[words.width - 2] = digit_chars[words.moving - step];
    advance_offset_of_row<row>(offset);
  }
}

// The offset moved on past a line just taken: in the count, or where the moving digit
// carries, in memory.
template <std::size_t row>
VEXLORN_ALWAYS_INLINE void step_past_line(offset_words& words, offset_field& offset) {
  words.moving += moving_step<row>;
  if (words.moving == layouts[row].radix) {
    store_offset_words<row>(words, offset);
    words = load_offset_words<row>(offset);
  }
}

// Where a run of lines in a base whose offsets' last digit stays 0 stands: its offset in
// registers, and what it has taken.
struct counted_run {
  offset_words words;
  std::size_t taken_chars;
  std::size_t lines;
};

template <bool crlf>
VEXLORN_ALWAYS_INLINE bool line_end_follows(const char* column) {
  return crlf ? column[bytes_per_line] == '\r' && column[bytes_per_line + 1] == '\n'
              : column[bytes_per_line] == '\n';
}

#if defined(VEXLORN_LINE_VECTORS)
// Base-16 lines two at a time, as long as both are complete and taken and the moving digit
// does not carry between them, and the offset keeps its width; the line after is left to
// the one-line step.
template <std::size_t row, bool crlf>
VEXLORN_AVX2 inline void take_line_pairs(const line_run& run, counted_run& at,
                                         offset_field& offset) {
  constexpr std::size_t cells_length =
      bytes_per_line * static_cast<std::size_t>(cell_length(layouts[row]));
  const hex_pair_constants constants = make_hex_pair_constants<row>();
  // The run's fields and the count in registers: the bytes' stores could otherwise change
  // them, and each would be read again for every pair.
  const char* const text = run.chars;
  const std::size_t available = run.available;
  unsigned char* const out = run.out;
  const std::size_t most_lines = run.most_lines;
  offset_words words = at.words;
  std::size_t taken_chars = at.taken_chars;
  std::size_t lines = at.lines;
  const std::size_t width = words.width;
  const std::size_t cells = width + 2;
  const std::size_t column = cells + cells_length + 1;
  const std::size_t length = column + bytes_per_line + (crlf ? 2 : 1);
  while (lines + 2 <= most_lines && available - taken_chars >= 2 * length &&
         words.moving + 1 != layouts[row].radix) {
    const char* a = text + taken_chars;
    const char* b = a + length;
    if (!offset_words_match<row>(a, words, words.moving) ||
        !offset_words_match<row>(b, words, words.moving + 1) || a[column - 1] != ' ' ||
        b[column - 1] != ' ' || !line_end_follows<crlf>(a + column) ||
        !line_end_follows<crlf>(b + column) ||
        !take_hex_line_pair<row>(a, b, cells, column, constants, out + lines * bytes_per_line)) {
      break;
    }
    taken_chars += 2 * length;
    lines += 2;
    ++words.moving;
    step_past_line<row>(words, offset);
    if (words.width != width) {
      break;
    }
  }
  at = counted_run{words, taken_chars, lines};
}
#endif

// The run of complete lines in a base whose offsets' last digit stays 0: as above, but the
// offset is compared with and moved on in registers, and written back only when it carries
// and at the run's end. Fields longer than two words take the other way.
template <std::size_t row, line_form form, bool crlf>
VEXLORN_ALWAYS_INLINE std::size_t take_complete_lines_counting(line_run& run,
                                                               offset_field& offset) {
  constexpr std::size_t cells_length =
      bytes_per_line * static_cast<std::size_t>(cell_length(layouts[row]));
  counted_run at{load_offset_words<row>(offset), 0, 0};
  while (at.lines < run.most_lines && at.words.width + 2 <= 2 * word_size) {
#if defined(VEXLORN_LINE_VECTORS)
    if constexpr (form == line_form::wide && layouts[row].radix == 16) {
      take_line_pairs<row, crlf>(run, at, offset);  // and then one line, or none
      if (at.lines == run.most_lines || at.words.width + 2 > 2 * word_size) {
        break;
      }
    }
#endif
    const std::size_t length =
        at.words.width + 2 + cells_length + 1 + bytes_per_line + (crlf ? 2 : 1);
    const char* chars = run.chars + at.taken_chars;
    if (run.available - at.taken_chars < length) {
      break;
    }
    const char* cells = chars + at.words.width + 2;
    const char* column = cells + cells_length + 1;
    if (!offset_words_match<row>(chars, at.words, at.words.moving) ||
        !take_cells_and_column<row, form>(cells, column, run.out + at.lines * bytes_per_line) ||
        cells[cells_length] != ' ' || !line_end_follows<crlf>(column)) {
      break;
    }
    at.taken_chars += length;
    ++at.lines;
    step_past_line<row>(at.words, offset);
  }
  store_offset_words<row>(at.words, offset);
  run.taken_chars = at.taken_chars;
  return at.lines;
}

// The run in the way its base's offsets allow.
template <std::size_t row, line_form form>
VEXLORN_ALWAYS_INLINE std::size_t take_run(line_run& run, offset_field& offset) {
  if constexpr (layouts[row].has_lines && bytes_per_line % layouts[row].radix == 0) {
    const std::size_t lines = run.crlf
                                  ? take_complete_lines_counting<row, form, true>(run, offset)
                                  : take_complete_lines_counting<row, form, false>(run, offset);
    if (lines > 0 || offset.width + 2 <= static_cast<int>(2 * word_size)) {
      return lines;
    }
  }
  return take_complete_lines<row, form>(run, offset);
}

// One copy of the run for each form; the vector one is compiled for the instructions it
// needs, with everything it calls folded in, and only called where the processor has them.
template <std::size_t row>
std::size_t take_complete_lines_portably(line_run& run, offset_field& offset) {
  return take_run<row, line_form::portable>(run, offset);
}

#if defined(VEXLORN_LINE_VECTORS)
template <std::size_t row>
VEXLORN_SSSE3 VEXLORN_FLATTEN std::size_t take_complete_lines_with_vectors(line_run& run,
                                                                           offset_field& offset) {
  return take_run<row, line_form::vector>(run, offset);
}

template <std::size_t row>
VEXLORN_AVX2 VEXLORN_FLATTEN std::size_t take_complete_lines_with_wide_vectors(
    line_run& run, offset_field& offset) {
  return take_run<row, line_form::wide>(run, offset);
}
#endif

// The fast path on the lines at the reading's place, at most `most_lines` of them: what
// they hold is taken as a whole. False when it took none.
template <std::size_t row, line_form form>
VEXLORN_ALWAYS_INLINE bool take_complete_line_run(reading& r, line_reader& lines,
                                                  std::size_t most_lines) {
  dump_text& text = r.text;
  if (text.end - text.at < longest_line) {
    read_ahead(text, longest_line);
  }
  unsigned char* out = room_for_bytes(r.sink, bytes_per_line);
  if (text.style == line_end_style::unknown || out == nullptr) {
    return false;
  }
  const std::size_t room = (r.sink.capacity - r.sink.used) / bytes_per_line;
  line_run run{text.chars + text.at,
               text.end - text.at,
               out,
               room < most_lines ? room : most_lines,
               text.style == line_end_style::crlf,
               0};
  std::size_t taken = 0;
#if defined(VEXLORN_LINE_VECTORS)
  // The wide form has pairs for base 16 only; the other bases keep the vector form's code.
  if constexpr (form == line_form::wide && layouts[row].radix == 16) {
    taken = take_complete_lines_with_wide_vectors<row>(run, lines.offset);
  } else if constexpr (form == line_form::vector || form == line_form::wide) {
    taken = take_complete_lines_with_vectors<row>(run, lines.offset);
  }
#endif
  if constexpr (form == line_form::portable) {
    taken = take_complete_lines_portably<row>(run, lines.offset);
  }
  text.at += run.taken_chars;
  text.line += taken;
  text.line_start = position(text);
  lines.complete_lines += taken;
  commit_bytes(r.sink, taken * bytes_per_line);
  return taken > 0;
}

// The debug, sanitizer and fuzz builds read every line that the fast path takes again on
// the careful path, which must take it alike: the two paths state one grammar twice.
#if defined(VEXLORN_CHECK_LINE_PATHS)
constexpr bool check_line_paths = true;
#else
constexpr bool check_line_paths = false;
#endif
constexpr std::size_t check_run_lines = 3;

bool take_checked_edited_line(reading& r, line_reader& lines, bool& last);

// The careful path on the lines that the fast path has just taken, from the state before.
[[maybe_unused]] void check_careful_path_agrees(const reading& before,
                                                const line_reader& lines_before,
                                                const reading& after) {
  reading again = after;  // the text's buffer as it is now: the fast path may have refilled it
  again.text.at -= static_cast<std::size_t>(position(after.text) - position(before.text));
  again.text.line = before.text.line;
  again.text.line_start = before.text.line_start;
  again.text.source = nullptr;
  unsigned char bytes[check_run_lines * bytes_per_line];
  again.sink = byte_sink{nullptr, bytes, 0, sizeof bytes, false};
  line_reader lines = lines_before;
  const auto taken_lines = static_cast<std::size_t>(after.text.line - before.text.line);
  bool taken = true;
  bool last = false;
  for (std::size_t i = 0; i < taken_lines && taken && !last; ++i) {
    taken = again.cells_only ? take_checked_edited_line(again, lines, last)
                             : take_line_carefully(again, lines, last);
  }
  const std::size_t taken_bytes = taken_lines * bytes_per_line;
  const unsigned char* fast_bytes = after.sink.bytes + after.sink.used - taken_bytes;
  if (!taken || last || position(again.text) != position(after.text) ||
      again.text.line != after.text.line || again.sink.used != taken_bytes ||
      std::memcmp(bytes, fast_bytes, taken_bytes) != 0) {
    std::fprintf(stderr, "the fast and careful paths disagree on lines %llu to %llu\n",
                 static_cast<unsigned long long>(before.text.line),
                 static_cast<unsigned long long>(after.text.line - 1));
    std::abort();
  }
}

// The fast path, checked against the careful one where the build asks for it: a few lines
// at a time, enough for the wide form's pairs.
template <std::size_t row, line_form form>
VEXLORN_ALWAYS_INLINE bool take_line_fast(reading& r, line_reader& lines) {
  if constexpr (form == line_form::careful) {
    return false;
  } else if constexpr (check_line_paths) {
    const reading before = r;
    const line_reader lines_before = lines;
    if (!take_complete_line_run<row, form>(r, lines, check_run_lines)) {
      return false;
    }
    check_careful_path_agrees(before, lines_before, r);
    return true;
  } else {
    return take_complete_line_run<row, form>(r, lines, SIZE_MAX);
  }
}

// ---- hand-edited lines, checked as a whole dump is but for the characters' text

// An editor may trim the spaces that end a line: a line end or the end of the dump there.
bool is_trimmed_end(int c) {
  return c == end_of_dump || is_line_end(c);
}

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
                         found, loose_hint);
      }
      return refuse_at(r, ahead + i,
                       "expected a space of the fill of a last line of %d bytes (%zu spaces "
                       "before its characters), found %s%s",
                       count, fill_length, found, loose_hint);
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

// The lines of a dump in one base: each complete line on the fast path, any other, or one
// that the fast path does not take, on the careful path of the reading's kind (strict, or
// but for the characters' text), which says what is wrong. A line that the fast path takes
// is exactly vexlorn's, which both careful paths take alike.
template <std::size_t row, line_form form>
VEXLORN_ALWAYS_INLINE parse_outcome take_lines(reading& r) {
  line_reader lines{};
  start_offsets(lines.offset);
  for (;;) {
    if (take_line_fast<row, form>(r, lines)) {
      continue;
    }
    if (r.sink.failed) {
      return parse_outcome::write_failed;
    }
    bool last = false;
    const bool taken = r.cells_only ? take_checked_edited_line(r, lines, last)
                                    : take_line_carefully(r, lines, last);
    if (!taken) {
      return r.sink.failed ? parse_outcome::write_failed : parse_outcome::refused;
    }
    if (last) {
      return parse_outcome::complete;
    }
  }
}

// One copy of the loop for each form; the vector one is compiled for the instructions it
// needs, and only called where the processor has them.
template <std::size_t row>
parse_outcome take_lines_carefully(reading& r) {
  return take_lines<row, line_form::careful>(r);
}

template <std::size_t row>
parse_outcome take_lines_portably(reading& r) {
  return take_lines<row, line_form::portable>(r);
}

#if defined(VEXLORN_LINE_VECTORS)
template <std::size_t row>
parse_outcome take_lines_with_vectors(reading& r) {
  return take_lines<row, line_form::vector>(r);
}

template <std::size_t row>
parse_outcome take_lines_with_wide_vectors(reading& r) {
  return take_lines<row, line_form::wide>(r);
}

line_form processor_line_form() noexcept {
  if (__builtin_cpu_supports("avx2")) {
    return line_form::wide;
  }
  return __builtin_cpu_supports("ssse3") ? line_form::vector : line_form::portable;
}
#else
line_form processor_line_form() noexcept {
  return line_form::portable;
}
#endif

line_form chosen_line_form = processor_line_form();

template <std::size_t row>
parse_outcome take_lines_in_form(reading& r) {
  switch (chosen_line_form) {
    case line_form::careful:
      return take_lines_carefully<row>(r);
#if defined(VEXLORN_LINE_VECTORS)
    case line_form::vector:
      return take_lines_with_vectors<row>(r);
    case line_form::wide:
      return take_lines_with_wide_vectors<row>(r);
#endif
    default:
      return take_lines_portably<row>(r);
  }
}

// ---- hand-edited lines, loose: any offsets, any number of cells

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

template <std::size_t... row>
parse_outcome take_lines_of_row(reading& r, std::index_sequence<row...> /*rows*/) {
  parse_outcome outcome = parse_outcome::refused;
  (void)((row_of(r.layout) == row && (outcome = take_lines_in_form<row>(r), true)) || ...);
  return outcome;
}

// A UTF-16LE dump whose last byte is half a character: refused where it stands, after
// every whole one.
parse_outcome refuse_odd_final_byte(reading& r) {
  while (peek(r.text) != end_of_dump) {
    ++r.text.at;
  }
  refuse_at(r, 0,
            "expected a whole UTF-16LE character, found its first byte 0x%02X alone at the end",
            static_cast<unsigned>(r.text.odd_final_byte));
  return parse_outcome::refused;
}

// ---- fragments: lines at ascending offsets, any of them left out, for a patch in place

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

// One line of a fragment; `lowest` is the least offset the next line may have.
bool take_fragment_line(reading& r, const patch_file& file, std::uint64_t& lowest) {
  std::uint64_t offset = 0;
  offset_field field{};
  if (!take_fragment_offset(r, file, lowest, offset, field)) {
    return false;
  }
  unsigned char values[bytes_per_line];
  const int count =
      take_fragment_body(r, file, offset, static_cast<std::size_t>(field.width), values);
  if (count < 0 || !take_line_end(r, "the line end after the character column")) {
    return false;
  }
  lowest = offset + bytes_per_line;
  return write_line(r, file, offset, values, count);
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
  std::uint64_t lowest = 0;
  while (peek(r.text) != end_of_dump && !is_final_ctrl_z(r.text)) {
    if (!take_fragment_line(r, file, lowest)) {
      return r.sink.failed ? parse_outcome::write_failed : parse_outcome::refused;
    }
  }
  return parse_outcome::complete;
}

parse_outcome read_dump_text(reading& r);

}  // namespace

line_form best_line_form() {
  return processor_line_form();
}

// The forms come in the order of what they need of the processor: one that it lacks gives
// way to the best that it has.
void set_line_form(line_form form) {
  const line_form best = processor_line_form();
  chosen_line_form = static_cast<int>(form) > static_cast<int>(best) ? best : form;
}

parse_outcome read_fragment(reading& r, const patch_file& file) {
  const parse_outcome outcome = take_fragment_lines(r, file);
  if (r.text.odd_final_byte >= 0 && outcome == parse_outcome::complete) {
    return refuse_odd_final_byte(r);
  }
  return outcome;
}

parse_outcome read_dump(reading& r) {
  const parse_outcome outcome = read_dump_text(r);
  if (r.text.odd_final_byte >= 0 && outcome == parse_outcome::complete) {
    return refuse_odd_final_byte(r);
  }
  return outcome;
}

namespace {

parse_outcome read_dump_text(reading& r) {
  if (peek(r.text) == end_of_dump) {
    if (r.text.read_failed) {
      return parse_outcome::read_failed;
    }
    if (r.text.odd_final_byte >= 0) {
      return refuse_odd_final_byte(r);
    }
    refuse_at(r, 0, "expected a vexlorn dump, found an empty file");
    return parse_outcome::refused;
  }
  if (!take_banner(r)) {
    return parse_outcome::refused;
  }
  if (!refuse_other_outputs(r)) {
    return parse_outcome::refused;
  }
  if (!r.layout->has_lines) {
    return r.cells_only ? take_edited_bits(r) : take_bits(r);
  }
  if (r.loose) {
    return take_edited_lines(r);
  }
  return take_lines_of_row(r, std::make_index_sequence<layout_count>{});
}

}  // namespace

}  // namespace dump_reading

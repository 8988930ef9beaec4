// SPDX-License-Identifier: MIT
// Reads a dump as vexlorn writes it: the optional banner, then lines of offset, cells and
// character column (or base 2's one line of digits), then the closing newline. Every line
// is checked as it is read; the first departure ends the reading with its place.
//
// Complete lines take a fast path that checks a whole line at once and, on any doubt, hands
// it to the careful path, which walks it character by character and says what is wrong.
#include "dump_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "dump_format.h"
#include "platform_stdio.h"

namespace {

// The longest line of a strict dump: 22 octal digits of a 64-bit offset, two spaces,
// sixteen cells of four, one space, sixteen characters and CR LF. The text buffer keeps
// this many zeros after its end, so that a line's fast check may look past the dump's end
// and see only characters that no dump has there.
constexpr std::size_t longest_line = 128;
constexpr std::size_t text_capacity = std::size_t{1} << 18;
// The base of a dump without BASE is told from its beginning: one line decides between
// the layouts, or two between octal and decimal.
constexpr std::size_t window_size = 4096;
constexpr std::size_t output_capacity = std::size_t{1} << 16;

constexpr int end_of_dump = -1;

char dump_chars[text_capacity + longest_line];
char window_chars[window_size + longest_line];
unsigned char output_bytes[output_capacity];
unsigned char trial_bytes[layout_count][window_size];

enum class line_end_style { unknown, lf, crlf };

// The dump's text: what has been read of it and where the reading is.
struct dump_text {
  std::FILE* source;       // nullptr: only what the buffer holds (a trial on the window)
  char* chars;             // the buffer, capacity chars and longest_line zeros after them
  std::size_t capacity;    //
  std::size_t at;          // the next character
  std::size_t end;         // the end of what has been read
  bool source_ended;       // nothing comes after end
  bool read_failed;        //
  std::uint64_t consumed;  // characters before chars[0]
  std::uint64_t line;      // the current line, from 1
  std::uint64_t line_start;
  line_end_style style;
  std::uint64_t style_line;  // the line whose end set the style
};

// Where the restored bytes go: a stream in large writes, or in a trial a buffer of its own.
struct byte_sink {
  std::FILE* out;  // nullptr in a trial
  unsigned char* bytes;
  std::size_t used;
  std::size_t capacity;
  bool failed;
};

enum class parse_outcome {
  complete,      // the whole dump was read and is sound
  refused,       // fault says why
  undecided,     // a trial reached the end of its window without a fault
  read_failed,   //
  write_failed,  //
};

// One reading: its text, its output and its fault.
struct reading {
  dump_text text;
  byte_sink sink;
  const base_layout* layout;  // the base being read
  bool cells_only;
  bool has_banner;
  dump_fault fault;
  std::uint64_t fault_position;  // in the dump's characters
  bool tolerant;                 // a trial: reads on past faults in the cells' content
  unsigned content_faults;
};

// ---- the text

std::uint64_t position(const dump_text& text) {
  return text.consumed + text.at;
}

// Makes `wanted` characters available from `at` unless the dump ends first; returns how
// many are.
std::size_t fill(dump_text& text, std::size_t wanted) {
  std::size_t available = text.end - text.at;
  if (available >= wanted || text.source_ended || text.source == nullptr) {
    return available;
  }
  std::memmove(text.chars, text.chars + text.at, available);
  text.consumed += text.at;
  text.at = 0;
  text.end = available;
  const std::size_t room = text.capacity - text.end;
  const std::size_t got = std::fread(text.chars + text.end, 1, room, text.source);
  text.end += got;
  if (got < room) {
    text.source_ended = true;
    text.read_failed = std::ferror(text.source) != 0;
  }
  std::memset(text.chars + text.end, 0, longest_line);
  return text.end - text.at;
}

int peek(dump_text& text, std::size_t ahead = 0) {
  return fill(text, ahead + 1) > ahead ? static_cast<unsigned char>(text.chars[text.at + ahead])
                                       : end_of_dump;
}

bool is_line_end(int c) {
  return c == '\n' || c == '\r';
}

// Whether the text at the reading's place starts with prefix.
bool starts_with(dump_text& text, const char* prefix) {
  const std::size_t length = std::strlen(prefix);
  return fill(text, length) >= length && std::memcmp(text.chars + text.at, prefix, length) == 0;
}

// ---- faults

// Writes how a character shows in a message.
void describe_char(int c, char* out, std::size_t size) {
  if (c == end_of_dump) {
    std::snprintf(out, size, "the end of the dump");
  } else if (c == '\n') {
    std::snprintf(out, size, "a line end");
  } else if (c == '\r') {
    std::snprintf(out, size, "a CR");
  } else if (c >= 0x20 && c < 0x7F) {
    std::snprintf(out, size, "\"%c\"", c);
  } else {
    std::snprintf(out, size, "the byte 0x%02X", static_cast<unsigned>(c));
  }
}

// Quotes up to `length` characters of the text from `from`, as far as the line goes, with
// control and non-ASCII bytes escaped: what a message shows as found.
void quote_text(dump_text& text, std::size_t from, std::size_t length, char* out,
                std::size_t size) {
  std::size_t used = 0;
  out[used++] = '"';
  for (std::size_t i = 0; i < length && used + 6 < size; ++i) {
    const int c = peek(text, from + i);
    if (c == end_of_dump || is_line_end(c)) {
      break;
    }
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out[used++] = static_cast<char>(c);
    } else {
      used += static_cast<std::size_t>(
          std::snprintf(out + used, size - used, "\\x%02X", static_cast<unsigned>(c)));
    }
  }
  out[used++] = '"';
  out[used] = '\0';
}

// The characters from `ahead` on up to the next space or line end, as a message shows them.
void quote_word(dump_text& text, std::size_t ahead, char* out, std::size_t size) {
  std::size_t length = 0;
  while (length < 40) {
    const int c = peek(text, ahead + length);
    if (c == end_of_dump || c == ' ' || is_line_end(c)) {
      break;
    }
    ++length;
  }
  if (length == 0) {
    describe_char(peek(text, ahead), out, size);
    return;
  }
  quote_text(text, ahead, length, out, size);
}

void place_fault(reading& r, std::size_t ahead) {
  r.fault_position = position(r.text) + ahead;
  r.fault.line = r.text.line;
  r.fault.column = r.fault_position - r.text.line_start + 1;
}

// The fault's message: a format and its values, or a text that needs none.
template <typename... values>
void write_fault_text(reading& r, const char* format, values... arguments) {
  if constexpr (sizeof...(values) == 0) {
    std::snprintf(r.fault.text, sizeof r.fault.text, "%s", format);
  } else {
    std::snprintf(r.fault.text, sizeof r.fault.text, format, arguments...);
  }
}

// Records a fault in the dump's layout at `ahead` characters after the reading's place,
// with its message; always false, so that callers can return it.
template <typename... values>
bool refuse_at(reading& r, std::size_t ahead, const char* format, values... arguments) {
  place_fault(r, ahead);
  write_fault_text(r, format, arguments...);
  return false;
}

// Records a fault in what the layout holds: a cell that is no byte, a character that is not
// its byte's. A trial reads on past it, to see whether the layout is the dump's; a real
// reading stops at the first. Returns whether to read on.
template <typename... values>
bool refuse_content_at(reading& r, std::size_t ahead, const char* format, values... arguments) {
  if (r.content_faults++ == 0) {
    place_fault(r, ahead);
    write_fault_text(r, format, arguments...);
  }
  return r.tolerant;
}

// ---- line ends

// Takes the line end at the reading's place, which must be one of the dump's style; the
// first line end sets the style. `what` says what was expected there instead.
bool take_line_end(reading& r, const char* what) {
  dump_text& text = r.text;
  const int c = peek(text);
  char found[64];
  if (!is_line_end(c)) {
    describe_char(c, found, sizeof found);
    return refuse_at(r, 0, "expected %s, found %s", what, found);
  }
  const bool crlf = c == '\r';
  if (crlf && peek(text, 1) != '\n') {
    describe_char(peek(text, 1), found, sizeof found);
    return refuse_at(r, 1, "expected LF after CR (a line end is LF or CR LF), found %s", found);
  }
  const line_end_style style = crlf ? line_end_style::crlf : line_end_style::lf;
  if (text.style == line_end_style::unknown) {
    text.style = style;
    text.style_line = text.line;
  } else if (text.style != style) {
    return refuse_at(r, 0, "expected %s line end, as line %llu has, found %s",
                     text.style == line_end_style::crlf ? "a CR LF" : "an LF",
                     static_cast<unsigned long long>(text.style_line), crlf ? "CR LF" : "LF");
  }
  text.at += crlf ? 2 : 1;
  ++text.line;
  text.line_start = position(text);
  return true;
}

// Moves past the rest of a line that is not checked (a hand-edited character column).
bool skip_to_line_end(reading& r) {
  while (peek(r.text) != end_of_dump && !is_line_end(peek(r.text))) {
    ++r.text.at;
  }
  return peek(r.text) == end_of_dump || take_line_end(r, "a line end");
}

// ---- output

bool flush_sink(byte_sink& sink) {
  if (sink.out != nullptr && sink.used > 0) {
    sink.failed = std::fwrite(sink.bytes, 1, sink.used, sink.out) != sink.used;
    sink.used = 0;
  }
  return !sink.failed;
}

bool put_bytes(byte_sink& sink, const unsigned char* bytes, std::size_t count) {
  if (sink.used + count > sink.capacity && !flush_sink(sink)) {
    return false;
  }
  if (sink.used + count > sink.capacity) {  // a trial's buffer holds every byte its window can
    sink.failed = true;
    return false;
  }
  std::memcpy(sink.bytes + sink.used, bytes, count);
  sink.used += count;
  return true;
}

// ---- the layouts' digits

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

constexpr auto strict_digits = make_digit_tables<false>(std::make_index_sequence<layout_count>{});
constexpr auto edited_digits = make_digit_tables<true>(std::make_index_sequence<layout_count>{});

std::size_t row_of(const base_layout* layout) {
  return static_cast<std::size_t>(layout - layouts);
}

const char* base_name(const base_layout* layout) {
  switch (layout->radix) {
    case 2:
      return "binary";
    case 8:
      return "base-8";
    case 10:
      return "base-10";
    default:
      return "base-16";
  }
}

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
  if (peek(text) == ' ' && is_version_char(peek(text, 1))) {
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
    return true;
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
  if (fill(text, usage_first_line_length()) >= usage_first_line_length() &&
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
  if (peek(text) == end_of_dump) {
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
  for (;;) {
    std::size_t available = fill(text, longest_line);
    unsigned char group_values[longest_line / 8];
    std::size_t groups = 0;
    const char* chars = text.chars + text.at;
    while (available >= 8 && groups < sizeof group_values &&
           take_eight_digits(chars + groups * 8, group_values[groups])) {
      ++groups;
      available -= 8;
    }
    if (groups > 0) {
      text.at += groups * 8;
      digits += groups * 8;
      if (!put_bytes(r.sink, group_values, groups)) {
        return parse_outcome::write_failed;
      }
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
  for (int c = peek(text); c != end_of_dump; c = peek(text)) {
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

void advance_offset(offset_field& field, const base_layout& layout, const digit_table& values) {
  unsigned carry = bytes_per_line;
  for (int i = field.width - 1; i >= 0 && carry != 0; --i) {
    const unsigned sum = values[static_cast<unsigned char>(field.digits[i])] + carry;
    field.digits[i] = digit_chars[sum % layout.radix];
    carry = sum / layout.radix;
  }
  if (carry != 0) {  // one digit more
    std::memmove(field.digits + 1, field.digits, static_cast<std::size_t>(field.width) + 2);
    field.digits[0] = digit_chars[carry];
    ++field.width;
  }
}

// A cell's characters as a message shows them: up to its width, as far as they go before
// a space.
void cell_text(dump_text& text, std::size_t ahead, int length, char* out, std::size_t size) {
  std::size_t chars = 0;
  while (chars < static_cast<std::size_t>(length) && peek(text, ahead + chars) != ' ') {
    ++chars;
  }
  quote_text(text, ahead, chars, out, size);
}

// Reads the cell at `ahead`: its digits and value. Refuses a cell that is no byte.
bool take_cell(reading& r, std::size_t ahead, unsigned char& value) {
  const base_layout& layout = *r.layout;
  const digit_table& values = strict_digits[row_of(r.layout)];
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
      cell_text(r.text, ahead, layout.cell_digits, found, sizeof found);
      return refuse_content_at(r, ahead, "cell %s is not a %s byte%s", found, base_name(r.layout),
                               lower_case != 0 ? ": its digits are upper case" : "");
    }
    sum = sum * layout.radix + digit;
  }
  if (sum > 255) {
    char found[64];
    cell_text(r.text, ahead, layout.cell_digits, found, sizeof found);
    return refuse_content_at(r, ahead, "cell %s is not a %s byte: it is more than 255", found,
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
      cell_text(r.text, ahead, r.layout->cell_digits, cell, sizeof cell);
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
      if (!refuse_content_at(r, ahead + static_cast<std::size_t>(i),
                             "expected \"%c\" in the character column for the byte 0x%s, "
                             "found %s",
                             expected, cell, found)) {
        return false;
      }
    }
  }
  return true;
}

struct line_reader {
  offset_field offset;
  std::uint64_t lines;  // complete lines read
};

// The careful path: one line, character by character. Sets `last` when the dump has ended
// with it (its closing newline, or an incomplete last line).
bool take_line_carefully(reading& r, line_reader& lines, bool& last) {
  dump_text& text = r.text;
  last = false;
  const int first = peek(text);
  if (is_line_end(first)) {  // the closing newline, after a multiple of sixteen bytes
    last = true;
    return take_line_end(r, "a line end") && take_end(r, "its closing newline");
  }
  char expected_offset[40];
  std::snprintf(expected_offset, sizeof expected_offset, "%.*s", lines.offset.width,
                lines.offset.digits);
  if (first == end_of_dump) {
    if (lines.lines == 0) {
      return refuse_at(r, 0, "expected the dump after the banner, found the end of the dump");
    }
    return refuse_at(r, 0,
                     "expected the line at offset %s or the closing newline, found the end of "
                     "the dump",
                     expected_offset);
  }
  if (lines.lines == 0 && !refuse_other_outputs(r)) {
    return false;
  }
  if (starts_with(text, read_error_text)) {
    return take_end(r, "its last line");
  }
  const auto width = static_cast<std::size_t>(lines.offset.width);
  bool offset_matches = fill(text, width + 1) > width &&
                        std::memcmp(text.chars + text.at, lines.offset.digits, width) == 0;
  offset_matches = offset_matches && peek(text, width) == ' ';
  if (!offset_matches) {
    char found[64];
    quote_word(text, 0, found, sizeof found);
    return refuse_at(r, 0, "expected the offset %s, found %s", expected_offset, found);
  }
  if (peek(text, width + 1) != ' ') {
    char found[64];
    describe_char(peek(text, width + 1), found, sizeof found);
    return refuse_at(r, width + 1, "expected two spaces after the offset, found %s", found);
  }
  std::size_t ahead = width + 2;
  unsigned char values[bytes_per_line];
  const int count = take_cells(r, ahead, values);
  if (count < 0) {
    return false;
  }
  // The fill of the missing cells and the column's own space.
  const std::size_t fill_length = static_cast<std::size_t>(bytes_per_line - count) *
                                      static_cast<std::size_t>(cell_length(*r.layout)) +
                                  1;
  for (std::size_t i = 0; i < fill_length; ++i) {
    if (peek(text, ahead + i) != ' ') {
      char found[64];
      describe_char(peek(text, ahead + i), found, sizeof found);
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
  if (!take_character_column(r, ahead, values, count)) {
    return false;
  }
  ahead += static_cast<std::size_t>(count);
  text.at += ahead;
  if (!take_line_end(r, "the line end after the character column")) {
    return false;
  }
  if (!put_bytes(r.sink, values, static_cast<std::size_t>(count))) {
    return false;
  }
  if (count < bytes_per_line) {
    last = true;
    return take_end(r, "its incomplete last line");
  }
  ++lines.lines;
  advance_offset(lines.offset, *r.layout, strict_digits[row_of(r.layout)]);
  return true;
}

// A line's character column. Kept out of line, with its bytes in memory, so that the
// compiler turns it into a few vector instructions.
VEXLORN_NOINLINE void write_shown_chars(const unsigned char* bytes, char* column) {
  for (std::size_t i = 0; i < bytes_per_line; ++i) {
    column[i] = shown_char(bytes[i]);
  }
}

// The fast path: a complete line checked as a whole, for one base's row. Its cells are
// read without a single check, the line that vexlorn would write for those bytes is made
// from the layout, and the two must be the same: any wrong digit, gap, value or character
// makes them differ. False when they do, or when the line is not a complete one; the
// careful path then takes it and says what is wrong.
template <std::size_t row>
bool take_complete_line(reading& r, line_reader& lines) {
  constexpr base_layout layout = layouts[row];
  constexpr std::size_t digits = static_cast<std::size_t>(layout.cell_digits);
  constexpr std::size_t cell = digits + 1;
  constexpr std::size_t cells_length = bytes_per_line * cell;
  constexpr const digit_table& values = strict_digits[row];
  dump_text& text = r.text;
  const auto width = static_cast<std::size_t>(lines.offset.width);
  const bool crlf = text.style == line_end_style::crlf;
  const std::size_t length = width + 2 + cells_length + 1 + bytes_per_line + (crlf ? 2 : 1);
  if (usually(text.end - text.at < length) && fill(text, length) < length) {
    return false;
  }
  if (text.style == line_end_style::unknown) {
    return false;
  }
  const char* chars = text.chars + text.at;
  // Constant lengths let the compiler compare in a few wide loads instead of a call.
  constexpr std::size_t short_field = offset_min_digits + 2;
  const bool offset_matches = width + 2 == short_field
                                  ? std::memcmp(chars, lines.offset.digits, short_field) == 0
                                  : std::memcmp(chars, lines.offset.digits, width + 2) == 0;
  if (!offset_matches) {
    return false;
  }
  const char* cells = chars + width + 2;
  unsigned char bytes[bytes_per_line];
  for (std::size_t i = 0; i < bytes_per_line; ++i) {
    unsigned value = 0;
    for (std::size_t d = 0; d < digits; ++d) {
      value = value * layout.radix + values[static_cast<unsigned char>(cells[i * cell + d])];
    }
    bytes[i] = static_cast<unsigned char>(value);
  }
  // The rest of the line as vexlorn writes it: cells, a space, the characters, the line end.
  char expected[cells_length + cell_padded + 1 + bytes_per_line + 2];
  for (std::size_t i = 0; i < bytes_per_line; ++i) {
    std::memcpy(expected + i * cell, cell_tables[row][bytes[i]].data(), cell_padded);
  }
  char* column = expected + cells_length;
  column[0] = ' ';
  write_shown_chars(bytes, column + 1);
  column[1 + bytes_per_line] = crlf ? '\r' : '\n';
  column[2 + bytes_per_line] = '\n';  // compared only after a CR
  constexpr std::size_t rest_length = cells_length + 1 + bytes_per_line + 1;
  const bool rest_matches = crlf ? std::memcmp(cells, expected, rest_length + 1) == 0
                                 : std::memcmp(cells, expected, rest_length) == 0;
  if (!rest_matches) {
    return false;
  }
  text.at += length;
  ++text.line;
  text.line_start = position(text);
  ++lines.lines;
  advance_offset(lines.offset, layout, values);
  return put_bytes(r.sink, bytes, bytes_per_line);
}

template <std::size_t row>
parse_outcome take_lines(reading& r) {
  line_reader lines{};
  start_offsets(lines.offset);
  for (;;) {
    if (take_complete_line<row>(r, lines)) {
      continue;
    }
    if (r.sink.failed) {
      return parse_outcome::write_failed;
    }
    bool last = false;
    if (!take_line_carefully(r, lines, last)) {
      return r.sink.failed ? parse_outcome::write_failed : parse_outcome::refused;
    }
    if (last) {
      return parse_outcome::complete;
    }
  }
}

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
    cell_text(text, 0, r.layout->cell_digits, found, sizeof found);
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
    cell_text(text, 0, r.layout->cell_digits, cell, sizeof cell);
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
  for (int c = peek(text); c != ' ' && c != end_of_dump && !is_line_end(c); c = peek(text)) {
    if (!take_edited_cell(r)) {
      return false;
    }
  }
  return skip_to_line_end(r);
}

parse_outcome take_edited_lines(reading& r) {
  for (int c = peek(r.text); c != end_of_dump; c = peek(r.text)) {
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
  (void)((row_of(r.layout) == row && (outcome = take_lines<row>(r), true)) || ...);
  return outcome;
}

// ---- one whole reading

parse_outcome read_dump(reading& r) {
  if (peek(r.text) == end_of_dump) {
    if (r.text.read_failed) {
      return parse_outcome::read_failed;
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
  if (r.cells_only) {
    return take_edited_lines(r);
  }
  return take_lines_of_row(r, std::make_index_sequence<layout_count>{});
}

// Where the window cut the dump short, a trial that read all of it, or faulted so close to
// its end that the rest could have changed the verdict, has not decided anything. Any
// fault is decided within a line's length of where it is placed.
parse_outcome judge_trial(const reading& r, parse_outcome outcome) {
  if (r.text.source_ended) {
    return outcome;
  }
  const bool decided = outcome == parse_outcome::refused &&
                       r.fault_position + longest_line <= r.text.consumed + r.text.end;
  return decided ? outcome : parse_outcome::undecided;
}

dump_text start_text(std::FILE* source, char* chars, std::size_t capacity) {
  dump_text text{};
  text.source = source;
  text.chars = chars;
  text.capacity = capacity;
  text.line = 1;
  text.style = line_end_style::unknown;
  return text;
}

byte_sink start_sink(std::FILE* out, unsigned char* bytes, std::size_t capacity) {
  return byte_sink{out, bytes, 0, capacity, false};
}

struct trial {
  parse_outcome outcome;
  reading r;
};

trial trials[layout_count];
reading whole_reading;  // static, as the buffers are: a reading is large

// Reads the beginning of the dump in every base. The dump's base is the one whose reading
// survives; where several read to the end, it is any of them if they give the same bytes.
void run_trials(const dump_text& text) {
  const std::size_t length = std::min(text.end, window_size);
  std::memcpy(window_chars, text.chars, length);
  std::memset(window_chars + length, 0, longest_line);
  for (std::size_t row = 0; row < layout_count; ++row) {
    reading& r = trials[row].r;
    r = reading{};
    r.text = start_text(nullptr, window_chars, window_size);
    r.text.end = length;
    r.text.source_ended = text.source_ended && text.end <= window_size;
    r.sink = start_sink(nullptr, trial_bytes[row], sizeof trial_bytes[row]);
    r.layout = &layouts[row];
    r.tolerant = true;
    trials[row].outcome = judge_trial(r, read_dump(r));
  }
}

// The dump's layout is the trial's: its reading went through the window, though perhaps
// with cells that are no bytes or characters that are not theirs.
bool fits_layout(const trial& t) {
  return t.outcome == parse_outcome::complete || t.outcome == parse_outcome::undecided;
}

bool is_clean(const trial& t) {
  return fits_layout(t) && t.r.content_faults == 0;
}

bool same_bytes(const trial& a, const trial& b) {
  return a.outcome == parse_outcome::complete && b.outcome == parse_outcome::complete &&
         a.r.sink.used == b.r.sink.used &&
         std::memcmp(a.r.sink.bytes, b.r.sink.bytes, a.r.sink.used) == 0;
}

// The base the trials tell, or nullptr with the fault that says why none does. A dump that
// every base reads cleanly alike is any of them; a damaged one is the base whose layout
// fits it best, and reading it in that base places the damage.
const base_layout* told_base(dump_fault& fault) {
  const trial* chosen = nullptr;
  const trial* other = nullptr;
  for (const trial& t : trials) {
    if (!is_clean(t)) {
      continue;
    }
    if (chosen == nullptr) {
      chosen = &t;
    } else if (!same_bytes(*chosen, t)) {
      other = &t;
    }
  }
  if (chosen != nullptr && other == nullptr) {
    return chosen->r.layout;
  }
  if (chosen != nullptr) {
    fault.line = chosen->r.has_banner ? 3 : 1;
    fault.column = 1;
    std::snprintf(fault.text, sizeof fault.text,
                  "the dump reads as base %u and as base %u, with different bytes; give its "
                  "BASE",
                  chosen->r.layout->radix, other->r.layout->radix);
    return nullptr;
  }
  const trial* best = nullptr;
  for (const trial& t : trials) {
    if (fits_layout(t) && (best == nullptr || t.r.content_faults < best->r.content_faults)) {
      best = &t;
    }
  }
  if (best != nullptr) {
    return best->r.layout;
  }
  // No layout fits: the reading that went furthest says the most.
  const trial* furthest = &trials[layout_count - 1];
  for (const trial& t : trials) {
    if (t.r.fault_position > furthest->r.fault_position) {
      furthest = &t;
    }
  }
  fault = furthest->r.fault;
  return nullptr;
}

// When a given BASE is not the dump's, the message says which base reads it.
void name_the_dumps_base(const base_layout* given, dump_fault& fault) {
  const base_layout* reads_as = nullptr;
  for (const trial& t : trials) {
    if (t.r.layout != given && is_clean(t)) {
      reads_as = reads_as == nullptr ? t.r.layout : given;
    }
  }
  if (reads_as != nullptr && reads_as != given) {
    const std::size_t length = std::strlen(fault.text);
    std::snprintf(fault.text + length, sizeof fault.text - length, " (it reads as base %u)",
                  reads_as->radix);
  }
}

restore_status status_of(parse_outcome outcome) {
  switch (outcome) {
    case parse_outcome::complete:
      return restore_status::restored;
    case parse_outcome::read_failed:
      return restore_status::read_failed;
    case parse_outcome::write_failed:
      return restore_status::write_failed;
    default:
      return restore_status::refused;
  }
}

}  // namespace

restore_result restore_dump(std::FILE* dump, const restore_request& request, std::FILE* out) {
  restore_result result;
  reading& r = whole_reading;
  r = reading{};
  r.text = start_text(dump, dump_chars, text_capacity);
  r.sink = start_sink(out, output_bytes, output_capacity);
  r.cells_only = request.cells_only;
  if (request.cells_only && find_layout(request.base) == nullptr) {
    std::snprintf(result.fault.text, sizeof result.fault.text, "a cells-only reading needs BASE");
    return result;
  }
  fill(r.text, window_size);
  if (r.text.read_failed) {
    result.status = restore_status::read_failed;
    return result;
  }
  if (!request.cells_only) {
    run_trials(r.text);
  }
  r.layout = find_layout(request.base);
  if (r.layout == nullptr && (r.layout = told_base(result.fault)) == nullptr) {
    result.status = restore_status::refused;
    return result;
  }
  parse_outcome outcome = read_dump(r);
  if (r.text.read_failed) {
    outcome = parse_outcome::read_failed;
  }
  if (outcome == parse_outcome::complete && !flush_sink(r.sink)) {
    outcome = parse_outcome::write_failed;
  }
  result.status = status_of(outcome);
  result.base = static_cast<int>(r.layout->radix);
  result.crlf = r.text.style == line_end_style::crlf;
  result.has_banner = r.has_banner;
  result.fault = r.fault;
  if (outcome == parse_outcome::refused && request.base != 0 && !request.cells_only) {
    name_the_dumps_base(r.layout, result.fault);
  }
  return result;
}

// SPDX-License-Identifier: MIT
// What the reader's units share: a dump's text as it is read, where the restored bytes go,
// and one reading of the dump in one base, with the fault that ends it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "dump_format.h"
#include "dump_reader.h"

namespace dump_reading {

// The longest line of a strict dump: 22 octal digits of a 64-bit offset, two spaces,
// sixteen cells of four, one space, sixteen characters and CR LF.
constexpr std::size_t longest_line = 128;

constexpr int end_of_dump = -1;

enum class line_end_style { unknown, lf, crlf };

// The dump's text: what has been read of it and where the reading is.
struct dump_text {
  std::FILE* source;       // nullptr: only what the buffer holds (a trial on the window)
  char* chars;             // the buffer, of capacity chars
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
  bool utf16le;              // the source is UTF-16LE, read as one character a unit
  int pending_byte;          // the first byte of a unit whose second is still to come, or -1
  int odd_final_byte;        // a UTF-16LE source's last byte, alone, or -1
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
  bool loose;  // cells-only with lines of any number of cells and offsets of any value
  bool has_banner;
  dump_fault fault;
  std::uint64_t fault_position;      // in the dump's characters
  column_disagreement disagreement;  // of a cells-only reading
};

// ---- the text

inline std::uint64_t position(const dump_text& text) {
  return text.consumed + text.at;
}

// Makes `wanted` characters available from `at` unless the dump ends first; returns how
// many are.
std::size_t read_ahead(dump_text& text, std::size_t wanted);

// The character `ahead` of the reading's place, or end_of_dump.
inline int peek(dump_text& text, std::size_t ahead = 0) {
  if (text.end - text.at > ahead || read_ahead(text, ahead + 1) > ahead) {
    return static_cast<unsigned char>(text.chars[text.at + ahead]);
  }
  return end_of_dump;
}

inline bool is_line_end(int c) {
  return c == '\n' || c == '\r';
}

// Ctrl-Z, which Windows' copy puts at the end of a text file, as the dump's last character.
inline bool is_final_ctrl_z(dump_text& text) {
  return peek(text) == 0x1A && peek(text, 1) == end_of_dump;
}

// Takes the byte-order mark that Windows tools and editors put before a text: a UTF-8
// one is passed over, UTF-16LE is read from then on as characters. nullptr, or what the
// text is when it is in an encoding that the reader does not take.
const char* take_byte_order_mark(dump_text& text);

// Whether the text at the reading's place starts with prefix.
bool starts_with(dump_text& text, const char* prefix);

// ---- faults

// Writes how a character shows in a message.
void describe_char(int c, char* out, std::size_t size);

// Quotes up to `length` characters of the text from `from`, as far as the line goes, with
// control and non-ASCII bytes escaped: what a message shows as found.
void quote_text(dump_text& text, std::size_t from, std::size_t length, char* out, std::size_t size);

// The characters from `ahead` on up to the next space or line end, as a message shows them.
void quote_word(dump_text& text, std::size_t ahead, char* out, std::size_t size);

void place_fault(reading& r, std::size_t ahead);

// The fault's message: a format and its values, or a text that needs none.
template <typename... values>
inline void write_fault_text(reading& r, const char* format, values... arguments) {
  if constexpr (sizeof...(values) == 0) {
    std::snprintf(r.fault.text, sizeof r.fault.text, "%s", format);
  } else {
    std::snprintf(r.fault.text, sizeof r.fault.text, format, arguments...);
  }
}

// Records a fault in the dump's layout at `ahead` characters after the reading's place,
// with its message; always false, so that callers can return it.
template <typename... values>
inline bool refuse_at(reading& r, std::size_t ahead, const char* format, values... arguments) {
  place_fault(r, ahead);
  write_fault_text(r, format, arguments...);
  return false;
}

// ---- line ends

// Takes the line end at the reading's place, which must be one of the dump's style; the
// first line end sets the style. `what` says what was expected there instead.
bool take_line_end(reading& r, const char* what);

// Moves past the rest of a line that is not checked (a hand-edited character column).
bool skip_to_line_end(reading& r);

// ---- output

bool flush_sink(byte_sink& sink);

inline bool put_bytes(byte_sink& sink, const unsigned char* bytes, std::size_t count) {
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

// Room for count more bytes at the sink's end, flushed out first where needed; nullptr when
// that failed. The bytes put there count once commit_bytes says so.
inline unsigned char* room_for_bytes(byte_sink& sink, std::size_t count) {
  if (sink.used + count > sink.capacity &&
      (!flush_sink(sink) || sink.used + count > sink.capacity)) {
    sink.failed = true;
    return nullptr;
  }
  return sink.bytes + sink.used;
}

inline void commit_bytes(byte_sink& sink, std::size_t count) {
  sink.used += count;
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

inline constexpr auto strict_digits =
    make_digit_tables<false>(std::make_index_sequence<layout_count>{});
inline constexpr auto edited_digits =
    make_digit_tables<true>(std::make_index_sequence<layout_count>{});

inline std::size_t row_of(const base_layout* layout) {
  return static_cast<std::size_t>(layout - layouts);
}

// "binary", "base-8", "base-10" or "base-16", as messages name a base.
const char* base_name(const base_layout* layout);

// ---- the form of the fast path

// How complete lines are checked: all on the careful path; on the fast path in its
// portable form; in its vector form (SSSE3); or in the wide one (AVX2: base-16 lines two at
// a time), where the processor has what they need. The best form is chosen once, at start;
// the tests compare each form with the careful path.
enum class line_form { careful, portable, vector, wide };

line_form best_line_form();
// Where the processor lacks what `form` needs, the best form it has.
void set_line_form(line_form form);

// ---- one whole reading

// Reads the whole dump in the reading's base: banner, lines and end.
parse_outcome read_dump(reading& r);

// Reads a fragment's lines in the reading's base, each checked against the file's size.
// Where file.write_at is set, each line's bytes are written at its offset once the line
// has been taken; without it, the fragment is only checked.
parse_outcome read_fragment(reading& r, const patch_file& file);

}  // namespace dump_reading

// SPDX-License-Identifier: MIT
// The fast path: a run of complete lines, each checked as a whole without reading back
// what it has stored, in the form the processor is best at. A line it does not take goes
// to the careful path, which says what is wrong. Inline, so that each form's loop is
// compiled whole for the instructions it needs.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler_hints.h"
#include "line_forms.h"
#include "line_vectors.h"
#include "offset_fields.h"
#include "reader_internal.h"

namespace reader {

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
  if constexpr (form == line_form::wide && cell_length(layouts[row]) == 4) {
    return take_cells_and_column_wide<row>(cells, column, out);
  } else if constexpr (form == line_form::vector || form == line_form::wide) {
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
  // The wide form has pairs for base 16 and eight cells to a register for bases 8 and 10.
  if constexpr (form == line_form::wide && layouts[row].has_lines) {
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

// The careful path on the lines that the fast path has just taken, from the state before.
[[maybe_unused]] inline void check_careful_path_agrees(const reading& before,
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
VEXLORN_ALWAYS_INLINE bool take_line_fast(reading& r, line_reader& lines,
                                          std::size_t most_lines = SIZE_MAX) {
  if constexpr (form == line_form::careful) {
    return false;
  } else if constexpr (check_line_paths) {
    const reading before = r;
    const line_reader lines_before = lines;
    if (!take_complete_line_run<row, form>(r, lines, std::min(check_run_lines, most_lines))) {
      return false;
    }
    check_careful_path_agrees(before, lines_before, r);
    return true;
  } else {
    return take_complete_line_run<row, form>(r, lines, most_lines);
  }
}

}  // namespace reader

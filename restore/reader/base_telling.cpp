// SPDX-License-Identifier: MIT
// The base of a dump given without BASE, told from its beginning: a trial reading in each
// base, how the window's lines fit each layout, and the choice.
#include "base_telling.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "reader_internal.h"

namespace reader {
namespace {

char window_chars[window_size];
unsigned char trial_bytes[layout_count][window_size];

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

struct trial {
  parse_outcome outcome;
  reading r;
};

trial trials[layout_count];

}  // namespace

void run_trials(const dump_text& text, bool cells_only) {
  const std::size_t length = std::min(text.end - text.at, window_size);
  std::memcpy(window_chars, text.chars + text.at, length);
  for (std::size_t row = 0; row < layout_count; ++row) {
    reading& r = trials[row].r;
    r = reading{};
    r.text = start_text(nullptr, window_chars, window_size);
    r.text.end = length;
    r.text.source_ended = text.source_ended && text.end - text.at <= window_size;
    r.sink = start_sink(nullptr, trial_bytes[row], sizeof trial_bytes[row]);
    r.layout = &layouts[row];
    r.cells_only = cells_only;
    trials[row].outcome = judge_trial(r, read_dump(r));
  }
}

namespace {

// The trial's reading went through the window without a fault.
bool is_clean(const trial& t) {
  return t.outcome == parse_outcome::complete || t.outcome == parse_outcome::undecided;
}

bool same_bytes(const trial& a, const trial& b) {
  return a.outcome == parse_outcome::complete && b.outcome == parse_outcome::complete &&
         a.r.sink.used == b.r.sink.used &&
         std::memcmp(a.r.sink.bytes, b.r.sink.bytes, a.r.sink.used) == 0;
}

bool same_fault(const dump_fault& a, const dump_fault& b) {
  return a.line == b.line && a.column == b.column && std::strcmp(a.text, b.text) == 0;
}

// ---- how well the window's lines fit each layout, faults and all

struct text_line {
  const char* chars;
  std::size_t length;  // without its line end
  bool ended;          // by a line end, not by the end of the dump or the window
};

// The window's line from `at` on; at moves past its line end.
text_line next_line(std::size_t& at, std::size_t end) {
  const char* start = window_chars + at;
  const void* newline = std::memchr(start, '\n', end - at);
  const std::size_t length =
      newline == nullptr ? end - at
                         : static_cast<std::size_t>(static_cast<const char*>(newline) - start);
  at += length + (newline == nullptr ? 0 : 1);
  return {start, length > 0 && start[length - 1] == '\r' ? length - 1 : length, newline != nullptr};
}

bool starts_with_text(const text_line& line, const char* prefix) {
  const std::size_t length = std::strlen(prefix);
  return line.length >= length && std::memcmp(line.chars, prefix, length) == 0;
}

// Base 2: a line that is binary digits but for a few, scored by its whole bytes.
unsigned binary_fit(const text_line& line) {
  std::size_t digits = 0;
  std::size_t bytes = 0;
  std::size_t run = 0;  // digits since the last byte's start
  for (std::size_t i = 0; i < line.length; ++i) {
    const bool is_digit = line.chars[i] == '0' || line.chars[i] == '1';
    digits += is_digit ? 1 : 0;
    run = is_digit ? run + 1 : 0;
    bytes += run > 0 && run % 8 == 0 ? 1 : 0;
  }
  // A byte of digits with one of them damaged, or a whole line of fewer, still tells base 2.
  const bool binary = (line.length >= 8 && digits * 8 >= line.length * 7) ||
                      (line.ended && line.length > 0 && digits == line.length);
  return binary ? static_cast<unsigned>(std::max(bytes, std::size_t{1})) : 0;
}

// The offset field that the line's place in the dump calls for, digits and two spaces.
std::size_t expected_offset(std::uint64_t number, const base_layout& layout, char* out,
                            std::size_t size) {
  const char* format = layout.radix == 8    ? "%06llo  "
                       : layout.radix == 10 ? "%06llu  "
                                            : "%06llX  ";
  return static_cast<std::size_t>(
      std::snprintf(out, size, format, static_cast<unsigned long long>(number) * bytes_per_line));
}

// Two points for the offset that the line's place calls for (one where the line ends
// after it).
unsigned offset_points(const text_line& line, const char* offset, std::size_t length) {
  if (starts_with_text(line, offset)) {
    return 2;
  }
  const std::size_t digits = length - 2;
  return line.length == digits && std::memcmp(line.chars, offset, digits) == 0
             ? 1
             : 0;  // a line cut after its offset
}

// Whether a whole line has the layout's shape: as many characters after the column's
// place as there are cells before the fill.
bool has_line_shape(const text_line& line, const char* cells, std::size_t column,
                    std::size_t digits) {
  if (!line.ended || line.length <= column || line.length > column + bytes_per_line) {
    return false;
  }
  const std::size_t count = line.length - column;
  for (std::size_t i = 0; i < bytes_per_line; ++i) {
    if ((cells[i * (digits + 1)] != ' ') != (i < count)) {
      return false;
    }
  }
  return true;
}

// How many of the first count cells are bytes of the base whose characters stand in the
// character column from `column` on.
unsigned characters_matching(const text_line& line, const char* cells, std::size_t count,
                             std::size_t column, const base_layout& layout) {
  const digit_table& values = strict_digits[row_of(&layout)];
  const auto digits = static_cast<std::size_t>(layout.cell_digits);
  unsigned matches = 0;
  for (std::size_t i = 0; i < count && column + i < line.length; ++i) {
    unsigned value = 0;
    for (std::size_t d = 0; d < digits; ++d) {
      value =
          value * layout.radix + values[static_cast<unsigned char>(cells[i * (digits + 1) + d])];
    }
    const bool is_byte = value <= 255 && cells[i * (digits + 1) + digits] == ' ';
    matches +=
        is_byte && line.chars[column + i] == shown_char(static_cast<unsigned char>(value)) ? 1 : 0;
  }
  return matches;
}

// The points of a line's cells, read from `field` on: one for the layout's shape, one for
// each cell that is a byte of the base and has that byte's character in the column.
unsigned cell_points(const text_line& line, std::size_t field, const base_layout& layout) {
  const auto digits = static_cast<std::size_t>(layout.cell_digits);
  const char* const cells = line.chars + field;
  const std::size_t column = field + bytes_per_line * (digits + 1) + 1;
  // The cells before the fill, whole within the line.
  std::size_t count = 0;
  while (count < bytes_per_line && field + count * (digits + 1) + digits < line.length &&
         cells[count * (digits + 1)] != ' ') {
    ++count;
  }
  // The characters stand where the layout puts them, or, where a character more or less
  // before them has moved them, last in a whole line: the better of the two counts.
  unsigned matches = characters_matching(line, cells, count, column, layout);
  if (line.ended && line.length >= count && line.length - count != column) {
    matches =
        std::max(matches, characters_matching(line, cells, count, line.length - count, layout));
  }
  return matches + (has_line_shape(line, cells, column, digits) ? 1 : 0);
}

// Where the line's own offset field ends: after the first two spaces near its start, or 0.
std::size_t found_offset_field(const text_line& line) {
  const std::size_t last = std::min<std::size_t>(line.length, 26);
  for (std::size_t at = 1; at + 1 < last; ++at) {
    if (line.chars[at] == ' ' && line.chars[at + 1] == ' ') {
      return at + 2;
    }
  }
  return 0;
}

// A line of sixteen cells, or fewer and the fill: the offset's points and its cells'.
// Cells are looked for where the layout puts them, and after the line's own offset field
// where that is damaged to another width, so that a fault in one field does not hide what
// the others tell.
unsigned line_fit(const text_line& line, std::uint64_t number, const base_layout& layout) {
  char offset[32];
  const std::size_t field = expected_offset(number, layout, offset, sizeof offset);
  const std::size_t found = found_offset_field(line);
  unsigned cells = line.length >= field ? cell_points(line, field, layout) : 0;
  if (found != 0 && found != field) {
    cells = std::max(cells, cell_points(line, found, layout));
  }
  return offset_points(line, offset, field) + cells;
}

// How far a whole line's length is from what the layout gives a line of its cells: a
// character more or less for a damaged line of the dump's own base, many for another's.
std::size_t length_distance(const text_line& line, std::uint64_t number,
                            const base_layout& layout) {
  char offset[32];
  const std::size_t field = expected_offset(number, layout, offset, sizeof offset);
  if (!line.ended || line.length < field) {
    return 0;
  }
  const auto width = static_cast<std::size_t>(cell_length(layout));
  std::size_t count = 0;
  while (count < bytes_per_line && field + count * width < line.length &&
         line.chars[field + count * width] != ' ') {
    ++count;
  }
  const std::size_t expected = field + bytes_per_line * width + 1 + count;
  return line.length > expected ? line.length - expected : expected - line.length;
}

// How much of the window fits the layout, its banner left aside, and how far its lines'
// lengths are from the layout's.
struct layout_score {
  unsigned points;
  std::size_t distance;
};

layout_score layout_fit(const base_layout& layout, std::size_t end) {
  std::size_t at = 0;
  text_line line = next_line(at, end);
  if (starts_with_text(line, VEXLORN_NAME)) {
    line = next_line(at, end);
    if (starts_with_text(line, VEXLORN_CREDIT)) {
      line = next_line(at, end);
    }
  }
  if (!layout.has_lines) {
    const auto digits = static_cast<std::size_t>(std::count_if(
        line.chars, line.chars + line.length, [](char c) { return c == '0' || c == '1'; }));
    return {binary_fit(line), line.length - digits};
  }
  layout_score score{0, 0};
  for (std::uint64_t number = 0; line.length > 0 || at < end; ++number) {
    score.points += line_fit(line, number, layout);
    score.distance += length_distance(line, number, layout);
    line = next_line(at, end);
  }
  return score;
}

// ---- the base

// The request for BASE, where nothing in the dump tells it.
void ask_for_base(const trial& a, const trial& b, dump_fault& fault) {
  fault.line = a.r.has_banner ? 3 : 1;
  fault.column = 1;
  std::snprintf(fault.text, sizeof fault.text,
                "the dump reads as base %u and as base %u, with different bytes; give its BASE",
                a.r.layout->radix, b.r.layout->radix);
}

// The dump's first line, after the banner where it has one.
text_line first_dump_line(const trial& t, std::size_t end) {
  std::size_t at = 0;
  text_line line = next_line(at, end);
  if (t.r.has_banner) {
    next_line(at, end);
    line = next_line(at, end);
  }
  return line;
}

bool is_binary_digits(const text_line& line) {
  return std::all_of(line.chars, line.chars + line.length,
                     [](char c) { return c == '0' || c == '1'; });
}

// A dump that ends within its first offset or first cell, which tell no base: the trials
// that such a line could begin agree on its fault, or the base is asked for. A line of
// eight binary digits or more is base 2's.
bool is_cut_in_first_cell(const trial& t, std::size_t end) {
  const text_line line = first_dump_line(t, end);
  const bool cut = t.r.text.source_ended && !line.ended && line.length > 0 && line.length < 12;
  const bool digits_and_spaces = std::all_of(line.chars, line.chars + line.length, [](char c) {
    return c == ' ' ||
           strict_digits[layout_count - 1][static_cast<unsigned char>(c)] != not_a_digit;
  });
  return cut && digits_and_spaces && !(line.length >= 8 && is_binary_digits(line));
}

// Of the trials that the first line could begin, one whose fault all of them share, or
// nullptr with the rival that disagrees.
const trial* agreed_on_cut(std::size_t end, const trial*& rival) {
  const bool binary_too = is_binary_digits(first_dump_line(trials[0], end));
  const trial* agreed = nullptr;
  rival = nullptr;
  for (const trial& t : trials) {
    if (!t.r.layout->has_lines && !binary_too) {
      continue;
    }
    if (agreed != nullptr && !same_fault(agreed->r.fault, t.r.fault)) {
      rival = &t;
      return nullptr;
    }
    agreed = agreed == nullptr ? &t : agreed;
  }
  return agreed;
}

// Text that fits no layout at all.
void refuse_other_text(const trial& t, std::size_t end, dump_fault& fault) {
  const text_line line = first_dump_line(t, end);
  fault.line = t.r.has_banner ? 3 : 1;
  fault.column = 1;
  std::snprintf(fault.text, sizeof fault.text,
                "the text is not a vexlorn dump: its line \"%.*s\" is neither an offset and cells "
                "nor binary digits",
                static_cast<int>(std::min<std::size_t>(line.length, 24)), line.chars);
  for (char* c = fault.text; *c != '\0'; ++c) {
    *c = *c < 0x20 || *c > 0x7E ? '?' : *c;
  }
}

// Of the trials that fit the layout best, the one whose lines' lengths are nearest the
// layout's, then the one that read furthest; in rival another as near that faulted at the
// same place with another fault, if there is one.
const trial* furthest_of_best(const layout_score* fit, unsigned best, const trial*& rival) {
  std::size_t nearest = SIZE_MAX;
  for (std::size_t row = 0; row < layout_count; ++row) {
    nearest = fit[row].points == best ? std::min(nearest, fit[row].distance) : nearest;
  }
  const auto is_best = [&](std::size_t row) {
    return fit[row].points == best && fit[row].distance == nearest;
  };
  const trial* chosen = nullptr;
  for (std::size_t row = 0; row < layout_count; ++row) {
    if (is_best(row) &&
        (chosen == nullptr || trials[row].r.fault_position > chosen->r.fault_position)) {
      chosen = &trials[row];
    }
  }
  rival = nullptr;
  for (std::size_t row = 0; row < layout_count; ++row) {
    const trial& t = trials[row];
    if (is_best(row) && &t != chosen && t.r.fault_position == chosen->r.fault_position &&
        !same_fault(t.r.fault, chosen->r.fault)) {
      rival = &t;
    }
  }
  return chosen;
}

}  // namespace

const base_layout* told_base(dump_fault& fault, std::size_t window_end) {
  const trial* chosen = nullptr;
  for (const trial& t : trials) {
    if (!is_clean(t)) {
      continue;
    }
    if (chosen != nullptr && !same_bytes(*chosen, t)) {
      ask_for_base(*chosen, t, fault);
      return nullptr;
    }
    chosen = chosen == nullptr ? &t : chosen;
  }
  if (chosen != nullptr) {
    return chosen->r.layout;
  }
  const bool faults_agree = std::all_of(std::begin(trials), std::end(trials), [](const trial& t) {
    return same_fault(t.r.fault, trials[0].r.fault);
  });
  if (faults_agree) {
    return trials[0].r.layout;  // a fault that no base changes
  }
  const trial* rival = nullptr;
  if (is_cut_in_first_cell(trials[0], window_end)) {
    chosen = agreed_on_cut(window_end, rival);
    if (chosen == nullptr) {
      ask_for_base(*rival, trials[row_of(&layouts[layout_count - 1])], fault);
    }
    return chosen == nullptr ? nullptr : chosen->r.layout;
  }
  layout_score fit[layout_count];
  unsigned best = 0;
  for (std::size_t row = 0; row < layout_count; ++row) {
    fit[row] = layout_fit(layouts[row], window_end);
    best = std::max(best, fit[row].points);
  }
  if (best == 0) {
    refuse_other_text(trials[0], window_end, fault);
    return nullptr;
  }
  chosen = furthest_of_best(fit, best, rival);
  if (rival != nullptr) {
    ask_for_base(*chosen, *rival, fault);
    return nullptr;
  }
  return chosen->r.layout;
}

void name_the_dumps_base(const base_layout* given, dump_fault& fault) {
  char bases[64] = "";
  std::size_t length = 0;
  for (const trial& t : trials) {
    if (t.r.layout != given && is_clean(t)) {
      length += static_cast<std::size_t>(std::snprintf(bases + length, sizeof bases - length,
                                                       "%s%u", length == 0 ? "" : " and as base ",
                                                       t.r.layout->radix));
    }
  }
  if (length > 0) {
    const std::size_t end = std::strlen(fault.text);
    std::snprintf(fault.text + end, sizeof fault.text - end, " (it reads as base %s)", bases);
  }
}

}  // namespace reader

// SPDX-License-Identifier: MIT
// The reader of vexlorn dumps: one reading of the whole dump, in its base, which is the one
// given or the one that trials on the dump's beginning tell.
#include "dump_reader.h"

#include <algorithm>
#include <cstring>

#include "reading.h"

using namespace dump_reading;

namespace {

constexpr std::size_t text_capacity = std::size_t{1} << 18;
// The base of a dump without BASE is told from its beginning: one line decides between
// the layouts, or two between octal and decimal.
constexpr std::size_t window_size = 4096;
constexpr std::size_t output_capacity = std::size_t{1} << 16;

char dump_chars[text_capacity];
char window_chars[window_size];
unsigned char output_bytes[output_capacity];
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

dump_text start_text(std::FILE* source, char* chars, std::size_t capacity) {
  dump_text text{};
  text.source = source;
  text.chars = chars;
  text.capacity = capacity;
  text.line = 1;
  text.style = line_end_style::unknown;
  text.pending_byte = -1;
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

// Reads the beginning of the dump in every base, each reading stopping at its first fault.
void run_trials(const dump_text& text) {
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
    trials[row].outcome = judge_trial(r, read_dump(r));
  }
}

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
};

// The window's line from `at` on; at moves past its line end.
text_line next_line(std::size_t& at, std::size_t end) {
  const char* start = window_chars + at;
  const void* newline = std::memchr(start, '\n', end - at);
  const std::size_t length =
      newline == nullptr ? end - at
                         : static_cast<std::size_t>(static_cast<const char*>(newline) - start);
  at += length + (newline == nullptr ? 0 : 1);
  return {start, length > 0 && start[length - 1] == '\r' ? length - 1 : length};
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
  return line.length >= 8 && digits * 10 >= line.length * 9 ? static_cast<unsigned>(bytes) : 0;
}

// A line of sixteen cells: two points for the offset that the line's place in the dump
// calls for (one where the line ends after it), one for each cell that is a byte of the base and
// has that byte's character in the column. Cells are looked for where the layout puts them, so that
// a fault in one field does not hide what the others tell.
unsigned line_fit(const text_line& line, std::uint64_t number, const base_layout& layout) {
  char offset[32];
  const char* format = layout.radix == 8    ? "%06llo  "
                       : layout.radix == 10 ? "%06llu  "
                                            : "%06llX  ";
  std::snprintf(offset, sizeof offset, format,
                static_cast<unsigned long long>(number) * bytes_per_line);
  const digit_table& values = strict_digits[row_of(&layout)];
  const auto offset_digits = std::strlen(offset) - 2;
  unsigned points = starts_with_text(line, offset) ? 2 : 0;
  points += points == 0 && line.length == offset_digits &&
                    std::memcmp(line.chars, offset, offset_digits) == 0
                ? 1
                : 0;  // a line cut after its offset
  std::size_t width = 0;
  while (width < line.length &&
         values[static_cast<unsigned char>(line.chars[width])] != not_a_digit) {
    ++width;
  }
  if (width < static_cast<std::size_t>(offset_min_digits) || width + 2 > line.length ||
      line.chars[width] != ' ' || line.chars[width + 1] != ' ') {
    return points;
  }
  const auto digits = static_cast<std::size_t>(layout.cell_digits);
  const char* const cells = line.chars + width + 2;
  const std::size_t column = width + 2 + bytes_per_line * (digits + 1) + 1;
  for (std::size_t i = 0; i < bytes_per_line && column + i < line.length; ++i) {
    unsigned value = 0;
    for (std::size_t d = 0; d < digits; ++d) {
      value =
          value * layout.radix + values[static_cast<unsigned char>(cells[i * (digits + 1) + d])];
    }
    const bool is_byte = value <= 255 && cells[i * (digits + 1) + digits] == ' ';
    points +=
        is_byte && line.chars[column + i] == shown_char(static_cast<unsigned char>(value)) ? 1 : 0;
  }
  return points;
}

// How much of the window fits the layout, its banner left aside.
unsigned layout_fit(const base_layout& layout, std::size_t end) {
  std::size_t at = 0;
  text_line line = next_line(at, end);
  if (starts_with_text(line, VEXLORN_NAME)) {
    line = next_line(at, end);
    if (starts_with_text(line, VEXLORN_CREDIT)) {
      line = next_line(at, end);
    }
  }
  if (!layout.has_lines) {
    return binary_fit(line);
  }
  unsigned points = 0;
  for (std::uint64_t number = 0; line.length > 0 || at < end; ++number) {
    points += line_fit(line, number, layout);
    line = next_line(at, end);
  }
  return points;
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

// A dump that ends within its first few digits, which every base begins with.
bool is_cut_in_first_offset(const trial& t, std::size_t end) {
  const text_line line = first_dump_line(t, end);
  return t.r.text.source_ended && line.chars + line.length == window_chars + end &&
         line.length > 0 && line.length < 8 &&
         std::all_of(line.chars, line.chars + line.length,
                     [](char c) { return c == '0' || c == '1'; });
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

// Of the trials that fit the layout best, the one that read furthest, and in rival another
// that faulted at the same place with another fault, if there is one.
const trial* furthest_of_best(const unsigned* fit, unsigned best, const trial*& rival) {
  const trial* chosen = nullptr;
  for (std::size_t row = 0; row < layout_count; ++row) {
    if (fit[row] == best &&
        (chosen == nullptr || trials[row].r.fault_position > chosen->r.fault_position)) {
      chosen = &trials[row];
    }
  }
  rival = nullptr;
  for (std::size_t row = 0; row < layout_count; ++row) {
    const trial& t = trials[row];
    if (fit[row] == best && &t != chosen && t.r.fault_position == chosen->r.fault_position &&
        !same_fault(t.r.fault, chosen->r.fault)) {
      rival = &t;
    }
  }
  return chosen;
}

// The base the trials tell, or nullptr with the fault that says why none does. A dump that
// reads cleanly in one base, or alike in several, is in it; a damaged one is in the base
// whose layout its lines fit best, and reading it in that base places the damage.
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
  unsigned fit[layout_count];
  unsigned best = 0;
  for (std::size_t row = 0; row < layout_count; ++row) {
    fit[row] = layout_fit(layouts[row], window_end);
    best = std::max(best, fit[row]);
  }
  if (best == 0 && is_cut_in_first_offset(trials[0], window_end)) {
    ask_for_base(trials[0], trials[1], fault);
    return nullptr;
  }
  if (best == 0) {
    refuse_other_text(trials[0], window_end, fault);
    return nullptr;
  }
  const trial* rival = nullptr;
  chosen = furthest_of_best(fit, best, rival);
  if (rival != nullptr) {
    ask_for_base(*chosen, *rival, fault);
    return nullptr;
  }
  return chosen->r.layout;
}

// When a given BASE is not the dump's, the message says which bases read it.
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
  read_ahead(r.text, window_size);
  const char* encoding = r.text.read_failed ? nullptr : take_byte_order_mark(r.text);
  read_ahead(r.text, window_size);
  if (r.text.read_failed) {
    result.status = restore_status::read_failed;
    return result;
  }
  if (encoding != nullptr) {
    result.fault.line = 1;
    result.fault.column = 1;
    std::snprintf(result.fault.text, sizeof result.fault.text,
                  "expected a vexlorn dump in ASCII or UTF-8, found %s", encoding);
    return result;
  }
  if (!request.cells_only) {
    run_trials(r.text);
  }
  r.layout = find_layout(request.base);
  if (r.layout == nullptr &&
      (r.layout = told_base(result.fault, std::min(r.text.end - r.text.at, window_size))) ==
          nullptr) {
    result.status = restore_status::refused;
    return result;
  }
  parse_outcome outcome = read_dump(r);
  if (r.text.read_failed) {
    outcome = parse_outcome::read_failed;
  }
  // A refused dump's bytes before its fault go out too: to standard output, where nothing
  // can be taken back, they are all the user gets.
  if ((outcome == parse_outcome::complete || outcome == parse_outcome::refused) &&
      !flush_sink(r.sink) && outcome == parse_outcome::complete) {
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

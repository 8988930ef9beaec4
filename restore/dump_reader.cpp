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

char dump_chars[text_capacity + longest_line];
char window_chars[window_size + longest_line];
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

// Reads the beginning of the dump in every base. The dump's base is the one whose reading
// survives; where several read to the end, it is any of them if they give the same bytes.
void run_trials(const dump_text& text) {
  const std::size_t length = std::min(text.end - text.at, window_size);
  std::memcpy(window_chars, text.chars + text.at, length);
  std::memset(window_chars + length, 0, longest_line);
  for (std::size_t row = 0; row < layout_count; ++row) {
    reading& r = trials[row].r;
    r = reading{};
    r.text = start_text(nullptr, window_chars, window_size);
    r.text.end = length;
    r.text.source_ended = text.source_ended && text.end - text.at <= window_size;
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
  const char* encoding = r.text.read_failed ? nullptr : take_byte_order_mark(r.text);
  fill(r.text, window_size);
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
  if (r.layout == nullptr && (r.layout = told_base(result.fault)) == nullptr) {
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

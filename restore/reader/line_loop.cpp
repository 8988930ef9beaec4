// SPDX-License-Identifier: MIT
// The lines of a dump in one base: each run of complete lines on the fast path, in the
// form chosen once for the processor, any other line on the careful path.
#include <cstddef>
#include <utility>

#include "fast_path.h"
#include "line_forms.h"
#include "reader_internal.h"

namespace reader {
namespace {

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

template <std::size_t... row>
parse_outcome take_lines_of_row(reading& r, std::index_sequence<row...> /*rows*/) {
  parse_outcome outcome = parse_outcome::refused;
  (void)((row_of(r.layout) == row && (outcome = take_lines_in_form<row>(r), true)) || ...);
  return outcome;
}

}  // namespace

line_form best_line_form() {
  return processor_line_form();
}

line_form current_line_form() {
  return chosen_line_form;
}

// The forms come in the order of what they need of the processor: one that it lacks gives
// way to the best that it has.
void set_line_form(line_form form) {
  const line_form best = processor_line_form();
  chosen_line_form = static_cast<int>(form) > static_cast<int>(best) ? best : form;
}

parse_outcome take_lines_of_base(reading& r) {
  return take_lines_of_row(r, std::make_index_sequence<layout_count>{});
}

namespace {

template <std::size_t row, line_form form>
std::size_t take_following_in_form(reading& r, offset_field& offset, std::size_t most_lines) {
  line_reader lines{offset, 0};
  if (!take_line_fast<row, form>(r, lines, most_lines)) {
    return 0;
  }
  offset = lines.offset;
  return static_cast<std::size_t>(lines.complete_lines);
}

template <std::size_t row>
std::size_t take_following_of_row(reading& r, offset_field& offset, std::size_t most_lines) {
  switch (chosen_line_form) {
    case line_form::careful:
      return 0;
#if defined(VEXLORN_LINE_VECTORS)
    case line_form::vector:
      return take_following_in_form<row, line_form::vector>(r, offset, most_lines);
    case line_form::wide:
      return take_following_in_form<row, line_form::wide>(r, offset, most_lines);
#endif
    default:
      return take_following_in_form<row, line_form::portable>(r, offset, most_lines);
  }
}

template <std::size_t... row>
std::size_t take_following_of_rows(reading& r, offset_field& offset, std::size_t most_lines,
                                   std::index_sequence<row...> /*rows*/) {
  std::size_t taken = 0;
  (void)((row_of(r.layout) == row &&
          (taken = take_following_of_row<row>(r, offset, most_lines), true)) ||
         ...);
  return taken;
}

}  // namespace

std::size_t take_following_lines(reading& r, offset_field& offset, std::size_t most_lines) {
  return take_following_of_rows(r, offset, most_lines, std::make_index_sequence<layout_count>{});
}

}  // namespace reader

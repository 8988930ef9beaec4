// SPDX-License-Identifier: MIT
// The forms of the reader's fast path, chosen once for the processor; the tests pick each
// by name to compare it with the careful path.
#pragma once

namespace reader {

// How complete lines are checked: all on the careful path; on the fast path in its
// portable form; in its vector form (SSSE3); or in the wide one (AVX2: base-16 lines two at
// a time), where the processor has what they need. The best form is chosen once, at start;
// the tests compare each form with the careful path.
enum class line_form { careful, portable, vector, wide };

line_form best_line_form();
// The form chosen, which base 2's digits follow too.
line_form current_line_form();
// Where the processor lacks what `form` needs, the best form it has.
void set_line_form(line_form form);

}  // namespace reader

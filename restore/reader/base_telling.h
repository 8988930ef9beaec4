// SPDX-License-Identifier: MIT
// The base of a dump given without BASE, told from its beginning: one line decides between
// the layouts, or two between octal and decimal.
#pragma once

#include <cstddef>

#include "dump_format.h"
#include "dump_text.h"
#include "reader_results.h"

namespace reader {

// How much of the dump's beginning the trials read.
constexpr std::size_t window_size = 4096;

// Reads the beginning of the text in every base, each reading stopping at its first fault;
// cells-only readings for a dump edited by hand.
void run_trials(const dump_text& text, bool cells_only);

// The base the trials tell, or nullptr with the fault that says why none does. A dump that
// reads cleanly in one base, or alike in several, is in it; a damaged one is in the base
// whose layout its lines fit best, and reading it in that base places the damage.
const base_layout* told_base(dump_fault& fault, std::size_t window_end);

// When a given BASE is not the dump's, the fault's message says which bases read it.
void name_the_dumps_base(const base_layout* given, dump_fault& fault);

}  // namespace reader

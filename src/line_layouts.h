// SPDX-License-Identifier: MIT
// The line layouts' own pieces, beside the engine's operations: what the layouts' unit
// uses within itself and the engine's tests check one by one.
#pragma once

#include "dump_engine.h"

// Moves offset on to the next line's, sixteen bytes further.
void advance_offset_text(offset_text& offset, int output_base);

// Writes one character of the character column.
void emit_char(unsigned char value, line_cursor& cursor);

// Characters of a field, not terminated.
struct field_text {
  const char* chars;
  int length;
};

// The cell text of value in output_base (2, 8, 10 or 16), trailing space included; base 2
// has none. Empty for any other base.
field_text cell_text_of(int output_base, unsigned char value);

// SPDX-License-Identifier: MIT
// The dump engine: turns an open byte stream into text on standard output.
#pragma once

#include <cstdint>
#include <cstdio>

#include "dump_format.h"

// Reads the stream to its end (or to its first read error, which the caller tells by
// input_failed) and writes the whole dump, closing newline included. What it has written
// goes out whenever the next read may wait for the source, so a slow source shows as it
// comes. Stops early once standard output reports a write failure. Leaves the stream open.
void dump_stream(std::FILE* stream, int output_base);

// Hands everything buffered for standard output to the system, as is done before anything
// may wait for input. False when standard output has failed.
bool flush_output();

// Writes what belongs to one byte. line_position is the number of bytes of the current line
// after this one was stored, 0 when it completed the line.
void emit_byte(unsigned char value, int output_base, int line_position, const unsigned char* line,
               std::uint64_t byte_offset);

// Pads an incomplete last line of count bytes (1 to 15) and writes its character column.
void emit_tail(const unsigned char* line, int count, int output_base);

// Writes one character of the character column.
void emit_char(unsigned char value);

// Characters of a field, not terminated.
struct field_text {
  const char* chars;
  int length;
};

// The cell text of value in output_base (2, 8, 10 or 16), trailing space included; base 2
// has none. Empty for any other base.
field_text cell_text_of(int output_base, unsigned char value);

// Longest offset field: 22 octal digits of a 64-bit offset, then two spaces.
constexpr int max_offset_field = 24;

// Writes the offset field of byte_offset in output_base (8, 10 or 16) into field and returns
// its length: at least six zero-filled digits, more when the offset needs them. 0 for a
// base without offsets.
int format_offset_field(std::uint64_t byte_offset, int output_base, char* field);

// SPDX-License-Identifier: MIT
// The dump engine: turns an open byte stream into text on standard output.
#pragma once

#include <array>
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

// The offset field of the current line, kept as text from line to line: advancing it by a
// line's sixteen bytes costs a few digit steps, where converting the offset anew would
// cost a division per digit.
struct offset_text {
  // The digits, then two spaces. Longer than the longest field (22 octal digits of a 64-bit
  // offset), so that a field is copied with one fixed-size move.
  std::array<char, 32> chars;
  int length;  // of the field: digits and spaces; 0 for a base without offsets
};

// The offset field of byte_offset in output_base (8, 10 or 16): at least six zero-filled
// digits, more when the offset needs them, then two spaces.
offset_text make_offset_text(std::uint64_t byte_offset, int output_base);

// Moves offset on to the next line's, sixteen bytes further.
void advance_offset_text(offset_text& offset, int output_base);

// The most that one line's text takes in standard output's buffer, with the characters that
// fixed-size moves write past a field and the next field overwrites.
constexpr unsigned line_room = 128;

// Writes what belongs to one byte. line_position is the number of bytes of the current line
// after this one was stored, 0 when it completed the line. offset is the line's offset
// field, which a completed line advances. cursor is where the line's text goes in standard
// output's buffer, with line_room reserved at the line's first byte, and is moved past what
// is written; nullptr writes through the stream instead.
void emit_byte(unsigned char value, int output_base, int line_position, const unsigned char* line,
               offset_text& offset, char*& cursor);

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

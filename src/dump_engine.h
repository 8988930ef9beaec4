// SPDX-License-Identifier: MIT
// The dump engine: turns a source of bytes into the text of their dump. It owns its input
// and output buffers: a refill of the input is its own, so it always knows when the next
// read may wait, and the text goes out in large writes of its own buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "dump_format.h"

// Where the bytes come from: read fills `into` with up to `room` bytes and returns how
// many, 0 at the end, or -1 when a read failed.
struct input_source {
  long (*read)(void* context, unsigned char* into, std::size_t room);
  void* context;
};

// Where the text goes: write takes all `count` characters, or returns false.
struct output_sink {
  bool (*write)(void* context, const char* text, std::size_t count);
  void* context;
  const char* line_end;  // "\n", or "\r\n" where text lines end so and nothing translates
};

struct dump_outcome {
  bool read_failed;   // the source failed before its end
  bool write_failed;  // the sink refused text; the dump stopped within a line of it
};

// Reads the source to its end (or to its first failed read) and writes the whole dump to the
// sink, closing newline included. What it has written goes out whenever the next read may
// wait for the source, so a slow source shows as it comes, and at the end.
// output_base is one of the layouts': 2, 8, 10 or 16.
dump_outcome dump_bytes(const input_source& source, int output_base, const output_sink& sink);

// The lines of the dump that hold the source's bytes, when its first byte is the one at
// first_offset (a multiple of 16 in the bases with lines): the same text as those lines of
// the whole dump, each with its line end, but no closing newline after a complete line.
dump_outcome dump_part(const input_source& source, int output_base, const output_sink& sink,
                       std::uint64_t first_offset);

// Standard output as a sink: made to take the text raw, which end_standard_output undoes
// for the messages that may follow. The stream is best unbuffered, as the engine's writes
// are large.
output_sink start_standard_output();
void end_standard_output();

// The program's dump: the open stream's descriptor read as it comes, the text written to
// standard output through its public calls, after whatever the front end wrote there.
dump_outcome dump_stream(std::FILE* stream, int output_base);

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

// The most that one line's text takes in the output buffer, with the characters that
// fixed-size moves write past a field and the next field overwrites.
constexpr unsigned line_room = 128;

// Where a line's text goes: the cursor in the output buffer, with line_room reserved at the
// line's first byte, and the line end the sink wants.
struct line_cursor {
  char* at;
  const char* line_end;
  int line_end_length;
};

// Writes what belongs to one byte at the cursor and moves it past what is written.
// line_position is the number of bytes of the current line after this one was stored, 0
// when it completed the line. offset is the line's offset field, which a completed line
// advances.
void emit_byte(unsigned char value, int output_base, int line_position, const unsigned char* line,
               offset_text& offset, line_cursor& cursor);

// Pads an incomplete last line of count bytes (1 to 15) and writes its character column.
void emit_tail(const unsigned char* line, int count, int output_base, line_cursor& cursor);

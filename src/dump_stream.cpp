// SPDX-License-Identifier: MIT
// The reading loop: the source read into the engine's own input buffer, whole lines laid out
// straight from it and any other line a byte at a time, the text gathered in its own output
// buffer.
//
// Output goes out when its buffer is full, and whenever the next read may wait: just before
// each refill of the input buffer. A fast file thus goes out in a few large writes, and a
// slow source (a FIFO, a pipe, a device) shows each byte's text as soon as the byte has been
// read, wherever the output goes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "compiler_hints.h"
#include "dump_engine.h"
#include "platform_stdio.h"

namespace {

// Large buffers cut the number of system calls; they are static, so nothing is allocated.
// The output buffer holds a few input buffers' text, so that a file on the disk gets writes
// as large as it takes best, where a slow source still gets its text before each refill.
constexpr std::size_t input_size = std::size_t{1} << 16;
constexpr std::size_t output_size = std::size_t{1} << 18;
unsigned char input_bytes[input_size];
char output_chars[output_size];
char* const output_end = output_chars + output_size;

// One dump's state: where its bytes come from and its text goes, and how far each buffer is.
struct engine {
  const input_source& source;
  const output_sink& sink;
  std::size_t in_at;   // the next byte of the input buffer
  std::size_t in_end;  // the end of what the last read gave
  bool read_failed;
  bool write_failed;
  bool any_byte;               // the source has given one
  std::uint64_t first_offset;  // of the first byte the source gives
  bool whole_dump;             // the closing newline ends the text; a part ends its last line
};

// Hands the text from the buffer's start to the cursor to the sink, and starts the buffer
// again. False once the sink has refused text.
bool deliver(engine& e, line_cursor& cursor) {
  const auto count = static_cast<std::size_t>(cursor.at - output_chars);
  if (count > 0 && !e.write_failed) {
    e.write_failed = !e.sink.write(e.sink.context, output_chars, count);
  }
  cursor.at = output_chars;
  return !e.write_failed;
}

// The refill, taken once per input buffer: the text so far goes out first, since the read
// may wait for the source. False at the end of the source, after a failed read, or once the
// sink has refused text. Marked cold, so that the loop keeps its registers.
VEXLORN_COLD bool refill(engine& e, line_cursor& cursor) {
  if (!deliver(e, cursor)) {
    return false;
  }
  const long got = e.source.read(e.source.context, input_bytes, input_size);
  e.read_failed = got < 0;
  e.in_at = 0;
  e.in_end = got > 0 ? static_cast<std::size_t>(got) : 0;
  e.any_byte = e.any_byte || got > 0;
  return got > 0;
}

// A line whose sixteen bytes the input buffer holds, into room reserved for its whole text:
// each byte's place in the line is a constant, and the cursor stays in a register.
template <int output_base, std::size_t... index>
VEXLORN_ALWAYS_INLINE void emit_whole_line(const unsigned char* line, offset_text& offset,
                                           line_cursor& cursor,
                                           std::index_sequence<index...> /*bytes*/) {
  (emit_byte(line[index], output_base, (index + 1) % bytes_per_line, line, offset, cursor), ...);
}

// As many whole lines as both buffers hold, with one check of room for all of them.
template <int output_base>
VEXLORN_ALWAYS_INLINE void emit_whole_lines(engine& e, offset_text& offset, line_cursor& cursor) {
  const std::size_t in_lines = (e.in_end - e.in_at) / bytes_per_line;
  const auto out_lines = static_cast<std::size_t>(output_end - cursor.at) / line_room;
  // Local copies, which no store of text can reach: the compiler keeps them in registers
  // whether or not it proves that the text's stores leave the caller's copies alone.
  line_cursor at = cursor;
  offset_text line_offset = offset;
  for (std::size_t lines = in_lines < out_lines ? in_lines : out_lines; lines > 0; --lines) {
    emit_whole_line<output_base>(input_bytes + e.in_at, line_offset, at,
                                 std::make_index_sequence<bytes_per_line>{});
    e.in_at += bytes_per_line;
  }
  cursor = at;
  offset = line_offset;
}

// A line read a byte at a time, refilling as it goes, each byte's text written as soon as
// the byte is read. Returns how many bytes the line holds: 16, or fewer at the end.
template <int output_base>
int read_and_emit_bytes(engine& e, unsigned char* line, offset_text& offset, line_cursor& cursor) {
  int count = 0;
  while (count < bytes_per_line) {
    if (e.in_at == e.in_end && !refill(e, cursor)) {
      break;
    }
    line[count] = input_bytes[e.in_at++];
    ++count;
    emit_byte(line[count - 1], output_base, count % bytes_per_line, line, offset, cursor);
  }
  return count;
}

// Flattened: the layouts' calls, from the other source file, fold into straight-line code
// for the base, and the loop keeps its registers from line to line.
template <int output_base>
VEXLORN_FLATTEN void read_and_emit(engine& e) {
  unsigned char line[bytes_per_line];
  offset_text offset = make_offset_text(e.first_offset, output_base);
  line_cursor cursor{output_chars, e.sink.line_end, static_cast<int>(std::strlen(e.sink.line_end))};
  for (;;) {
    emit_whole_lines<output_base>(e, offset, cursor);
    // Room for the next line's text, reserved once at its first byte. Only base 2 fills all
    // of it (sixteen cells of eight digits), and the room left is then a multiple of a
    // cell's eight: a check a cell short would stall, or run the line's last cell past the
    // buffer's end. The engine's test of a source that gives a few bytes at a time gets
    // there.
    if (output_end - cursor.at < static_cast<std::ptrdiff_t>(line_room) && !deliver(e, cursor)) {
      return;
    }
    if (e.in_end - e.in_at >= bytes_per_line) {
      continue;
    }
    const int count = read_and_emit_bytes<output_base>(e, line, offset, cursor);
    if (e.write_failed) {
      return;
    }
    if (count < bytes_per_line) {
      if (count != 0) {
        emit_tail(line, count, output_base, cursor);
      }
      // A whole dump ends with its closing newline, which also ends an incomplete last line
      // or base 2's one line; a part keeps only the line end its last line needs.
      const bool line_open = count != 0 || (output_base == 2 && e.any_byte);
      if (e.whole_dump || line_open) {
        std::memcpy(cursor.at, cursor.line_end, 2);  // the room holds both characters
        cursor.at += cursor.line_end_length;
      }
      break;
    }
  }
  deliver(e, cursor);
}

// The program's source and sink: the open file's descriptor, and standard output through
// its public calls, which take a large write without copying it (the front end has made
// standard output unbuffered).
long read_descriptor(void* context, unsigned char* into, std::size_t room) {
  return read_some(*static_cast<int*>(context), into, room);
}

bool write_standard_output(void* /*context*/, const char* text, std::size_t count) {
  return write_raw(stdout, text, count);
}

dump_outcome dump_run(engine& e, int output_base) {
  // One copy of the loop per base: with the base a constant in each, the compiler can
  // resolve the layout once instead of for every byte.
  switch (output_base) {
    case 2:
      read_and_emit<2>(e);
      break;
    case 8:
      read_and_emit<8>(e);
      break;
    case 10:
      read_and_emit<10>(e);
      break;
    default:  // the callers give one of the layouts' bases
      read_and_emit<16>(e);
      break;
  }
  return {e.read_failed, e.write_failed};
}

}  // namespace

dump_outcome dump_bytes(const input_source& source, int output_base, const output_sink& sink) {
  engine e{source, sink, 0, 0, false, false, false, 0, true};
  return dump_run(e, output_base);
}

dump_outcome dump_part(const input_source& source, int output_base, const output_sink& sink,
                       std::uint64_t first_offset) {
  engine e{source, sink, 0, 0, false, false, false, first_offset, false};
  return dump_run(e, output_base);
}

output_sink start_standard_output() {
  return {write_standard_output, nullptr, start_raw_output(stdout)};
}

void end_standard_output() {
  end_raw_output(stdout);
}

dump_outcome dump_stream(std::FILE* stream, int output_base) {
  int descriptor = descriptor_of(stream);
  const input_source source{read_descriptor, &descriptor};
  const output_sink sink = start_standard_output();
  const dump_outcome outcome = dump_bytes(source, output_base, sink);
  end_standard_output();
  return outcome;
}

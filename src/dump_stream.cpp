// SPDX-License-Identifier: MIT
// The reading loop: one byte at a time from the buffered stream, each handed on at once.
//
// Output goes out when its buffer is full, and whenever the next read may wait: just before
// the input stream refills its buffer from the source. A fast file thus goes out in a few
// large writes, and a slow source (a FIFO, a pipe, a device) shows each byte's text as soon
// as the byte has been read, wherever the output goes.
#include <cstddef>
#include <utility>

#include "dump_engine.h"
#include "platform_file_buffer.h"

namespace {

// The refill path, taken once per input buffer: delivers the output, then lets the library
// refill. A failed delivery ends the dump at once rather than after the source's next data.
// Marked cold, so that the compiler keeps the per-byte path's registers for the loop.
VEXLORN_COLD int deliver_and_read(std::FILE* stream) {
  if (!flush_output()) {
    return EOF;
  }
  return read_byte(stream);
}

// The same branch that the library's getc takes between its buffer and a refill, with the
// delivery on the refill side: the per-byte path costs nothing more.
VEXLORN_ALWAYS_INLINE int next_byte(std::FILE* stream) {
  if constexpr (!sees_input_refills) {
    return read_byte(stream);
  }
  if (is_likely(has_buffered_input(stream))) {
    return take_buffered_byte(stream);
  }
  return deliver_and_read(stream);
}

// Where the library's FILE is private, refills cannot be seen: there a terminal or a
// console gets each completed line instead, and other outputs get full buffers.
bool delivers_each_line() {
  return !sees_input_refills && is_console(stdout);
}

// A line whose sixteen bytes the input buffer holds, into room reserved for its whole text:
// each byte's place in the line is a constant, and the cursor stays in a register.
template <int output_base, std::size_t... index>
VEXLORN_ALWAYS_INLINE void emit_whole_line(const unsigned char* line, offset_text& offset,
                                           char*& cursor, std::index_sequence<index...> /*bytes*/) {
  (emit_byte(line[index], output_base, (index + 1) % bytes_per_line, line, offset, cursor), ...);
}

// A line read a byte at a time, each byte's text written through the stream as soon as the
// byte is read. Returns how many bytes the line holds: 16, or fewer at the end.
template <int output_base>
int read_and_emit_bytes(std::FILE* stream, unsigned char* line, offset_text& offset) {
  char* through_stream = nullptr;
  int count = 0;
  while (count < bytes_per_line) {
    // getc reports the end of the file and a read error alike; the caller tells them apart.
    const int c = next_byte(stream);
    if (c == EOF) {
      break;
    }
    line[count] = static_cast<unsigned char>(c);
    ++count;
    emit_byte(line[count - 1], output_base, count % bytes_per_line, line, offset, through_stream);
  }
  return count;
}

// One line of the dump; false once the input has ended. Where the input buffer holds the
// whole line and standard output's buffer has room for its text, the line is written there
// with one check for room; otherwise a byte at a time, as the bytes come.
template <int output_base>
VEXLORN_ALWAYS_INLINE bool read_and_emit_line(std::FILE* stream, unsigned char* line,
                                              offset_text& offset) {
  std::FILE* const out = stdout;
  if (is_likely(buffered_input_count(stream) >= bytes_per_line && has_room(out, line_room))) {
    char* cursor = output_cursor(out);
    emit_whole_line<output_base>(take_buffered_bytes(stream, bytes_per_line), offset, cursor,
                                 std::make_index_sequence<bytes_per_line>{});
    commit_output(out, cursor);
    return true;
  }
  const int count = read_and_emit_bytes<output_base>(stream, line, offset);
  if (count == bytes_per_line) {
    return true;
  }
  if (count != 0) {
    emit_tail(line, count, output_base);
  }
  return false;
}

// Flattened: the layouts' calls, from the other source file, fold into straight-line code
// for the base, and the loop keeps its registers from line to line.
template <int output_base>
VEXLORN_FLATTEN void read_and_emit(std::FILE* stream) {
  const bool each_line = delivers_each_line();
  unsigned char line[bytes_per_line];
  offset_text offset = make_offset_text(0, output_base);
  while (read_and_emit_line<output_base>(stream, line, offset)) {
    // Once a line is enough to stop soon after the output fails, and cheap.
    if (stream_failed(stdout) || (each_line && !flush_output())) {
      return;
    }
  }
  write_char('\n', stdout);
}

}  // namespace

bool flush_output() {
  return std::fflush(stdout) == 0;
}

void dump_stream(std::FILE* stream, int output_base) {
  // One copy of the loop per base: with the base a constant in each, the compiler can
  // resolve the layout once instead of for every byte.
  switch (output_base) {
    case 2:
      return read_and_emit<2>(stream);
    case 8:
      return read_and_emit<8>(stream);
    case 10:
      return read_and_emit<10>(stream);
    case 16:
      return read_and_emit<16>(stream);
    default:
      // No layout: the bytes are read and nothing but the closing newline is written.
      return read_and_emit<0>(stream);
  }
}

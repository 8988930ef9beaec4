// SPDX-License-Identifier: MIT
// The reading loop: one byte at a time from the buffered stream, each handed on at once.
//
// Output goes out when its buffer is full, and whenever the next read may wait: just before
// the input stream refills its buffer from the source. A fast file thus goes out in a few
// large writes, and a slow source (a FIFO, a pipe, a device) shows each byte's text as soon
// as the byte has been read, wherever the output goes.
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

template <int output_base>
void read_and_emit(std::FILE* stream) {
  const bool each_line = delivers_each_line();
  unsigned char line[bytes_per_line];
  unsigned line_position = 0;
  std::uint64_t byte_offset = 0;  // 64 bits: offsets keep counting past 4 GiB

  // getc reports the end of the file and a read error alike; the caller tells them apart.
  for (int c = next_byte(stream); c != EOF; c = next_byte(stream), ++byte_offset) {
    const auto value = static_cast<unsigned char>(c);
    line[line_position] = value;
    line_position = (line_position + 1) % bytes_per_line;  // 15 wraps to 0
    emit_byte(value, output_base, static_cast<int>(line_position), line, byte_offset);
    // Once a line is enough to stop soon after the output fails, and cheap.
    if (line_position == 0) {
      if (stream_failed(stdout) || (each_line && !flush_output())) {
        return;
      }
    }
  }
  if (line_position != 0) {
    emit_tail(line, static_cast<int>(line_position), output_base);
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

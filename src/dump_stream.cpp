// SPDX-License-Identifier: MIT
// The reading loop: one byte at a time from the buffered stream, each handed on at once.
#include "dump_engine.h"
#include "platform_stdio.h"

namespace {

// deliver_lines: each completed line is flushed at once (a console whose C library has no
// line buffering).
template <int output_base>
void read_and_emit(std::FILE* stream, bool deliver_lines) {
  unsigned char line[bytes_per_line];
  unsigned line_position = 0;
  std::uint64_t byte_offset = 0;  // 64 bits: offsets keep counting past 4 GiB

  // getc reports the end of the file and a read error alike; the caller tells them apart.
  for (int c = read_byte(stream); c != EOF; c = read_byte(stream), ++byte_offset) {
    const auto value = static_cast<unsigned char>(c);
    line[line_position] = value;
    line_position = (line_position + 1) % bytes_per_line;  // 15 wraps to 0
    emit_byte(value, output_base, static_cast<int>(line_position), line, byte_offset);
    // Once a line is enough to stop soon after the output fails, and cheap.
    if (line_position == 0) {
      if (stream_failed(stdout)) {
        return;
      }
      if (deliver_lines) {
        std::fflush(stdout);
      }
    }
  }
  if (line_position != 0) {
    emit_tail(line, static_cast<int>(line_position), output_base);
  }
  write_char('\n', stdout);
}

}  // namespace

void dump_stream(std::FILE* stream, int output_base) {
  // Base 2 has no line ends: its console buffer delivers it each time it fills.
  const bool deliver_lines =
      !console_buffers_lines && writes_line_ends(output_base) && is_console(stdout);
  // One copy of the loop per base: with the base a constant in each, the compiler can
  // resolve the layout once instead of for every byte.
  switch (output_base) {
    case 2:
      return read_and_emit<2>(stream, deliver_lines);
    case 8:
      return read_and_emit<8>(stream, deliver_lines);
    case 10:
      return read_and_emit<10>(stream, deliver_lines);
    case 16:
      return read_and_emit<16>(stream, deliver_lines);
    default:
      // No layout: the bytes are read and nothing but the closing newline is written.
      return read_and_emit<0>(stream, deliver_lines);
  }
}

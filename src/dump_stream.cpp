// The reading loop: one byte at a time from the buffered stream, each handed on at once.
#include "dump_engine.h"
#include "platform_stdio.h"

void dump_stream(std::FILE* stream, int output_base) {
  unsigned char line[bytes_per_line];
  int line_position = 0;
  std::uint64_t byte_offset = 0;  // 64 bits: offsets keep counting past 4 GiB

  // getc reports the end of the file and a read error alike; the caller tells them apart.
  for (int c = read_byte(stream); c != EOF; c = read_byte(stream), ++byte_offset) {
    const auto value = static_cast<unsigned char>(c);
    line[line_position] = value;
    line_position = line_position == bytes_per_line - 1 ? 0 : line_position + 1;
    emit_byte(value, output_base, line_position, line, byte_offset);
    // Once a line is enough to stop soon after the output fails, and cheap.
    if (line_position == 0 && stream_failed(stdout)) {
      return;
    }
  }
  if (line_position != 0) {
    emit_tail(line, line_position, output_base);
  }
  write_char('\n', stdout);
}

// SPDX-License-Identifier: MIT
// One reading's faults, as a message places and quotes them; its line ends; the restored
// bytes' way out.
#include "reading_state.h"

#include "platform_stdio.h"

#include <cstdio>

namespace reader {

// Turns characters of the dump into quoted text for fault messages, records where a fault stands,
// and steps over line ends while keeping the line count. The quoting functions look ahead with
// peek and leave the reading's place alone; only the line-end functions move it. A refused line
// end also leaves the place where it was, so later code can still inspect the text around the
// fault. Restored bytes leave separately, through the sink's buffer.
void describe_char(int c, char* out, std::size_t size) {
  if (c == end_of_dump) {
    std::snprintf(out, size, "the end of the dump");
  } else if (c == '\n') {
    std::snprintf(out, size, "a line end");
  } else if (c == '\r') {
    std::snprintf(out, size, "a CR");
  } else if (c >= 0x20 && c < 0x7F) {
    std::snprintf(out, size, "\"%c\"", c);
  } else {
    std::snprintf(out, size, "the byte 0x%02X", static_cast<unsigned>(c));
  }
}

void quote_text(dump_text& text, std::size_t from, std::size_t length, char* out,
                std::size_t size) {
  std::size_t used = 0;
  out[used++] = '"';
  // The 6 is one escape of four characters, the closing quote and the NUL: with size 64 the last
  // pass starts at used 57 and ends at 61 at most.
  for (std::size_t i = 0; i < length && used + 6 < size; ++i) {
    const int c = peek(text, from + i);
    if (c == end_of_dump || is_line_end(c)) {
      break;
    }
    // A quote or backslash in the text is escaped too, so the closing quote stays unambiguous.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out[used++] = static_cast<char>(c);
    } else {
      used += static_cast<std::size_t>(
          std::snprintf(out + used, size - used, "\\x%02X", static_cast<unsigned>(c)));
    }
  }
  out[used++] = '"';
  out[used] = '\0';
}

void quote_word(dump_text& text, std::size_t ahead, char* out, std::size_t size) {
  std::size_t length = 0;
  while (length < 40) {
    const int c = peek(text, ahead + length);
    if (c == end_of_dump || c == ' ' || is_line_end(c)) {
      break;
    }
    ++length;
  }
  // Nothing to quote: the character that stopped the scan at once is described instead.
  if (length == 0) {
    describe_char(peek(text, ahead), out, size);
    return;
  }
  quote_text(text, ahead, length, out, size);
}

void place_fault(reading& r, std::size_t ahead) {
  r.fault_position = position(r.text) + ahead;
  r.fault.line = r.text.line;
  // Columns count from 1: a line starting at position 100 with its fault at 109 gives column 10.
  r.fault.column = r.fault_position - r.text.line_start + 1;
}

bool take_line_end(reading& r, const char* what) {
  dump_text& text = r.text;
  const int c = peek(text);
  char found[64];
  if (!is_line_end(c)) {
    describe_char(c, found, sizeof found);
    return refuse_at(r, 0, "expected %s, found %s", what, found);
  }
  const bool crlf = c == '\r';
  if (crlf && peek(text, 1) != '\n') {
    describe_char(peek(text, 1), found, sizeof found);
    return refuse_at(r, 1, "expected LF after CR (a line end is LF or CR LF), found %s", found);
  }
  const line_end_style style = crlf ? line_end_style::crlf : line_end_style::lf;
  // The first line end sets the style and its line, which a later mismatch cites.
  if (text.style == line_end_style::unknown) {
    text.style = style;
    text.style_line = text.line;
  } else if (text.style != style) {
    return refuse_at(r, 0, "expected %s line end, as line %llu has, found %s",
                     text.style == line_end_style::crlf ? "a CR LF" : "an LF",
                     static_cast<unsigned long long>(text.style_line), crlf ? "CR LF" : "LF");
  }
  text.at += crlf ? 2 : 1;
  ++text.line;
  // Must follow the move of text.at, since columns are measured from here.
  text.line_start = position(text);
  return true;
}

bool skip_to_line_end(reading& r) {
  while (peek(r.text) != end_of_dump && !is_line_end(peek(r.text))) {
    ++r.text.at;
  }
  return peek(r.text) == end_of_dump || take_line_end(r, "a line end");
}

bool flush_sink(byte_sink& sink) {
  // A trial's sink keeps its bytes, so a caller must check capacity again after a flush that
  // returned true.
  if (sink.out != nullptr && sink.used > 0) {
    sink.failed = !write_raw(sink.out, reinterpret_cast<const char*>(sink.bytes), sink.used);
    sink.used = 0;
  }
  return !sink.failed;
}

const char* base_name(const base_layout* layout) {
  switch (layout->radix) {
    case 2:
      return "binary";
    case 8:
      return "base-8";
    case 10:
      return "base-10";
    default:
      return "base-16";
  }
}

}  // namespace reader

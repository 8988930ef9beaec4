// SPDX-License-Identifier: MIT
// The dump's text as the reader sees it: filled from the source as far as a check needs,
// quoted in messages, its line ends checked; and the restored bytes' way out.
#include <algorithm>
#include <cstring>

#include "reading.h"

namespace dump_reading {

namespace {

// A UTF-16 unit as one character: ASCII as itself, anything else as a byte that no dump
// holds, so that it is refused wherever it stands.
char narrow_unit(unsigned char low, unsigned char high) {
  // A unit below 0x100 keeps its low byte, so U+0041 becomes 0x41 and U+00E9 becomes 0xE9; U+2014,
  // with its high byte 0x20, becomes 0xFF.
  return static_cast<char>(high == 0 ? low : 0xFF);
}

// Turns count bytes of UTF-16LE into characters at `into`, keeping an odd last byte for
// the next read; returns how many characters there are.
std::size_t narrow_units(dump_text& text, const unsigned char* bytes, std::size_t count,
                         char* into) {
  std::size_t made = 0;
  std::size_t i = 0;
  // A unit split between two reads is joined here: after 41 00 42 the byte 42 waits in
  // pending_byte, and the next read's first byte, 00, completes it as "B".
  if (text.pending_byte >= 0 && count > 0) {
    into[made++] = narrow_unit(static_cast<unsigned char>(text.pending_byte), bytes[0]);
    text.pending_byte = -1;
    i = 1;
  }
  // Each character written uses up two bytes read, so `into` may be the start of the very buffer
  // that holds the bytes, as it is in take_byte_order_mark.
  for (; i + 1 < count; i += 2) {
    into[made++] = narrow_unit(bytes[i], bytes[i + 1]);
  }
  if (i < count) {
    text.pending_byte = bytes[i];
  }
  return made;
}

// At the end of a UTF-16LE source, a byte left alone is Ctrl-Z, which `copy /a` appends,
// taken as that character; any other is kept aside, and the reading refuses it.
std::size_t end_units(dump_text& text, char* into) {
  const int last = text.pending_byte;
  text.pending_byte = -1;
  if (last == 0x1A) {
    into[0] = static_cast<char>(last);
    return 1;
  }
  text.odd_final_byte = last;
  return 0;
}

// Reads up to room characters of the dump into `into`; fewer only at the source's end.
std::size_t read_chars(dump_text& text, char* into, std::size_t room) {
  if (!text.utf16le) {
    return std::fread(into, 1, room, text.source);
  }
  std::size_t made = 0;
  while (made < room) {
    unsigned char units[8192];
    // Two bytes for each free character cannot overrun `into`, even with a byte pending from the
    // last read: one more byte makes no further whole unit. After a short read that leaves a byte
    // over, at least one place is still free for end_units.
    const std::size_t wanted = std::min(sizeof units, 2 * (room - made));
    const std::size_t got = std::fread(units, 1, wanted, text.source);
    made += narrow_units(text, units, got, into + made);
    if (got < wanted) {
      return made + (text.pending_byte >= 0 ? end_units(text, into + made) : 0);
    }
  }
  return made;
}

}  // namespace

const char* take_byte_order_mark(dump_text& text) {
  const auto byte = [&text](std::size_t i) {
    // A place past the buffered text gives 0x100, which equals no byte and is not below 0x80, so
    // an empty or very short dump matches no mark by accident.
    return text.end > i ? static_cast<unsigned char>(text.chars[i]) : 0x100U;
  };
  if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    text.at = 3;
    // The line starts after the mark, so that the first character of the dump is still column 1 in
    // a fault.
    text.line_start = 3;
    return nullptr;
  }
  // FF FE also begins the UTF-32LE mark, so the two zero bytes after it have to be ruled out
  // first.
  if (byte(0) == 0xFF && byte(1) == 0xFE && !(byte(2) == 0 && byte(3) == 0)) {
    text.utf16le = true;
    // What is already buffered was read as raw bytes and is narrowed in place, the mark dropped:
    // 10 bytes become 4 characters. Later reads are narrowed in read_chars, and positions count
    // characters from here on.
    const std::size_t count = text.end - 2;
    text.end =
        narrow_units(text, reinterpret_cast<unsigned char*>(text.chars) + 2, count, text.chars);
    // With the source already at its end, read_ahead will not call read_chars again, so a byte
    // left over has to be settled here.
    if (text.source_ended && text.pending_byte >= 0) {
      text.end += end_units(text, text.chars + text.end);
    }
    return nullptr;
  }
  if (byte(0) == 0xFF && byte(1) == 0xFE) {
    return "UTF-32LE text (its byte-order mark FF FE 00 00)";
  }
  if (byte(0) == 0xFE && byte(1) == 0xFF) {
    return "UTF-16BE text (its byte-order mark FE FF)";
  }
  if (byte(0) == 0 && byte(1) == 0 && byte(2) == 0xFE && byte(3) == 0xFF) {
    return "UTF-32BE text (its byte-order mark 00 00 FE FF)";
  }
  if (byte(0) != 0 && byte(0) < 0x80 && byte(1) == 0) {
    return "UTF-16LE text without a byte-order mark";
  }
  if (byte(0) == 0 && byte(1) != 0 && byte(1) < 0x80) {
    return "UTF-16BE text without a byte-order mark";
  }
  return nullptr;
}

// Returns how many characters stand from text.at on, fewer than wanted only at the source's end or
// where there is no source, as in a trial. A refill moves the unread text to the front of the
// buffer, so indexes and pointers into it from before the call no longer hold; wanted must not
// exceed the capacity.
std::size_t read_ahead(dump_text& text, std::size_t wanted) {
  std::size_t available = text.end - text.at;
  if (available >= wanted || text.source_ended || text.source == nullptr) {
    return available;
  }
  std::memmove(text.chars, text.chars + text.at, available);
  // Adding what was dropped to consumed keeps positions in the dump unchanged by the move.
  text.consumed += text.at;
  text.at = 0;
  text.end = available;
  const std::size_t room = text.capacity - text.end;
  const std::size_t got = read_chars(text, text.chars + text.end, room);
  text.end += got;
  // A read error also comes up short, so it ends the source too, and ferror tells the two apart.
  if (got < room) {
    text.source_ended = true;
    text.read_failed = std::ferror(text.source) != 0;
  }
  return text.end - text.at;
}

bool starts_with(dump_text& text, const char* prefix) {
  const std::size_t length = std::strlen(prefix);
  return read_ahead(text, length) >= length &&
         std::memcmp(text.chars + text.at, prefix, length) == 0;
}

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
  // Six places are kept free: four for an escape such as \x22, one for the closing quote and one
  // for the terminating zero.
  for (std::size_t i = 0; i < length && used + 6 < size; ++i) {
    const int c = peek(text, from + i);
    if (c == end_of_dump || is_line_end(c)) {
      break;
    }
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
  // A word longer than 40 characters is cut, and quote_text may cut it further to fit `out`.
  while (length < 40) {
    const int c = peek(text, ahead + length);
    if (c == end_of_dump || c == ' ' || is_line_end(c)) {
      break;
    }
    ++length;
  }
  if (length == 0) {
    describe_char(peek(text, ahead), out, size);
    return;
  }
  quote_text(text, ahead, length, out, size);
}

// The fault lies `ahead` characters past text.at and must be in the current line: with the line
// starting at 100, text.at at position 104 and ahead 2, the column is 7.
void place_fault(reading& r, std::size_t ahead) {
  r.fault_position = position(r.text) + ahead;
  r.fault.line = r.text.line;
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
  // The first line end sets the style for the whole dump, and its line number is kept for the
  // message when a later one differs.
  if (text.style == line_end_style::unknown) {
    text.style = style;
    text.style_line = text.line;
  } else if (text.style != style) {
    return refuse_at(r, 0, "expected %s line end, as line %llu has, found %s",
                     text.style == line_end_style::crlf ? "a CR LF" : "an LF",
                     static_cast<unsigned long long>(text.style_line), crlf ? "CR LF" : "LF");
  }
  // The text moves on only after every check has passed; the line number and line start change
  // with it, since place_fault counts from them.
  text.at += crlf ? 2 : 1;
  ++text.line;
  text.line_start = position(text);
  return true;
}

bool skip_to_line_end(reading& r) {
  while (peek(r.text) != end_of_dump && !is_line_end(peek(r.text))) {
    ++r.text.at;
  }
  // The end of the dump is as good as a line end here, but a line end that is there still has to
  // match the dump's style.
  return peek(r.text) == end_of_dump || take_line_end(r, "a line end");
}

bool flush_sink(byte_sink& sink) {
  // Without an output the bytes stay in the buffer and used keeps their count, which same_bytes
  // needs to compare two trials.
  if (sink.out != nullptr && sink.used > 0) {
    sink.failed = std::fwrite(sink.bytes, 1, sink.used, sink.out) != sink.used;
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
    // Any radix other than 2, 8 and 10 gets this name, so a new layout needs a case of its own.
    default:
      return "base-16";
  }
}

}  // namespace dump_reading

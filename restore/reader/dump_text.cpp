// SPDX-License-Identifier: MIT
// The dump's text as the reader sees it: filled from the source as far as a check needs,
// its byte-order mark taken, UTF-16LE narrowed to one character a unit.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dump_text.h"

namespace reader {

namespace {

// A UTF-16 unit as one character: ASCII as itself, anything else as a byte that no dump
// holds, so that it is refused wherever it stands.
char narrow_unit(unsigned char low, unsigned char high) {
  return static_cast<char>(high == 0 ? low : 0xFF);
}

// Turns count bytes of UTF-16LE into characters at `into`, keeping an odd last byte for
// the next read; returns how many characters there are.
std::size_t narrow_units(dump_text& text, const unsigned char* bytes, std::size_t count,
                         char* into) {
  std::size_t made = 0;
  std::size_t i = 0;
  if (text.pending_byte >= 0 && count > 0) {
    into[made++] = narrow_unit(static_cast<unsigned char>(text.pending_byte), bytes[0]);
    text.pending_byte = -1;
    i = 1;
  }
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

dump_text start_text(std::FILE* source, char* chars, std::size_t capacity) {
  dump_text text{};
  text.source = source;
  text.chars = chars;
  text.capacity = capacity;
  text.line = 1;
  text.style = line_end_style::unknown;
  text.pending_byte = -1;
  text.odd_final_byte = -1;
  return text;
}

const char* take_byte_order_mark(dump_text& text) {
  const auto byte = [&text](std::size_t i) {
    return text.end > i ? static_cast<unsigned char>(text.chars[i]) : 0x100U;
  };
  if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    text.at = 3;
    text.line_start = 3;
    return nullptr;
  }
  if (byte(0) == 0xFF && byte(1) == 0xFE && !(byte(2) == 0 && byte(3) == 0)) {
    text.utf16le = true;
    const std::size_t count = text.end - 2;
    text.end =
        narrow_units(text, reinterpret_cast<unsigned char*>(text.chars) + 2, count, text.chars);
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

std::size_t read_ahead(dump_text& text, std::size_t wanted) {
  std::size_t available = text.end - text.at;
  if (available >= wanted || text.source_ended || text.source == nullptr) {
    return available;
  }
  std::memmove(text.chars, text.chars + text.at, available);
  text.consumed += text.at;
  text.at = 0;
  text.end = available;
  const std::size_t room = text.capacity - text.end;
  const std::size_t got = read_chars(text, text.chars + text.end, room);
  text.end += got;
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

}  // namespace reader

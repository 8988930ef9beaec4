// SPDX-License-Identifier: MIT
// The dump's text as the reader sees it: read from its source into the reader's buffer as
// far as a check needs, a UTF-16LE source narrowed to one character a unit, with the
// reading's place, line and line-end style.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace reader {

// The longest line of a strict dump: 22 octal digits of a 64-bit offset, two spaces,
// sixteen cells of four, one space, sixteen characters and CR LF.
constexpr std::size_t longest_line = 128;

constexpr int end_of_dump = -1;

enum class line_end_style { unknown, lf, crlf };

// The dump's text: what has been read of it and where the reading is.
struct dump_text {
  std::FILE* source;       // nullptr: only what the buffer holds (a trial on the window)
  char* chars;             // the buffer, of capacity chars
  std::size_t capacity;    //
  std::size_t at;          // the next character
  std::size_t end;         // the end of what has been read
  bool source_ended;       // nothing comes after end
  bool read_failed;        //
  std::uint64_t consumed;  // characters before chars[0]
  std::uint64_t line;      // the current line, from 1
  std::uint64_t line_start;
  line_end_style style;
  std::uint64_t style_line;  // the line whose end set the style
  bool utf16le;              // the source is UTF-16LE, read as one character a unit
  int pending_byte;          // the first byte of a unit whose second is still to come, or -1
  int odd_final_byte;        // a UTF-16LE source's last byte, alone, or -1
};

// A text to be read from source into chars, from its first line.
dump_text start_text(std::FILE* source, char* chars, std::size_t capacity);

inline std::uint64_t position(const dump_text& text) {
  return text.consumed + text.at;
}

// Makes `wanted` characters available from `at` unless the dump ends first; returns how
// many are.
std::size_t read_ahead(dump_text& text, std::size_t wanted);

// The character `ahead` of the reading's place, or end_of_dump.
inline int peek(dump_text& text, std::size_t ahead = 0) {
  if (text.end - text.at > ahead || read_ahead(text, ahead + 1) > ahead) {
    return static_cast<unsigned char>(text.chars[text.at + ahead]);
  }
  return end_of_dump;
}

inline bool is_line_end(int c) {
  return c == '\n' || c == '\r';
}

// Ctrl-Z, which Windows' copy puts at the end of a text file, as the dump's last character.
inline bool is_final_ctrl_z(dump_text& text) {
  return peek(text) == 0x1A && peek(text, 1) == end_of_dump;
}

// Takes the byte-order mark that Windows tools and editors put before a text: a UTF-8
// one is passed over, UTF-16LE is read from then on as characters. nullptr, or what the
// text is when it is in an encoding that the reader does not take.
const char* take_byte_order_mark(dump_text& text);

// Whether the text at the reading's place starts with prefix.
bool starts_with(dump_text& text, const char* prefix);

}  // namespace reader

// SPDX-License-Identifier: MIT
// Lines of a file's dump for the companion programs that show parts of files: the engine's
// own lines of bytes held in memory, each after an optional prefix, the bytes a mask marks
// coloured where colour is on; and when colour is on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform_stdio.h"

// --color=WHEN: auto colours a terminal (a Windows console too) unless NO_COLOR is set.
enum class colour_choice { automatic, always, never };

// Reads "--color=WHEN" (or "--colour=WHEN"); false where the argument is no such option.
// `valid` says whether WHEN was auto, always or never.
bool take_colour_option(const path_char* argument, colour_choice& choice, bool& valid);

// Whether standard output gets colour, as the choice and the environment say; where it
// does, it is made to show it.
bool colour_on(colour_choice choice);

// Colours a part of a line's text: grep's for a match, diff's for what was and is.
constexpr const char* match_colour = "\x1b[01;31m";
constexpr const char* old_colour = "\x1b[31m";
constexpr const char* new_colour = "\x1b[32m";

// How lines go to standard output: after `prefix` (0 for none), with the bytes that a
// line's mask marks (bit k for its k-th byte) in `colour` (nullptr for none).
struct line_style {
  char prefix;
  const char* colour;
};

// Writes the lines of the dump in `base` (8, 10 or 16) that hold the count bytes at
// `bytes`, the first at first_offset (a multiple of 16): the whole dump's text of those
// lines, each with its line end. masks has a mask for each line, or is nullptr. False when
// standard output refused text.
bool write_dump_lines(const unsigned char* bytes, std::size_t count, std::uint64_t first_offset,
                      int base, const std::uint16_t* masks, const line_style& style);

// Makes standard output take the lines raw, and after them takes it back for messages.
void start_dump_lines();
bool end_dump_lines();

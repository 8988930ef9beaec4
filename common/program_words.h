// SPDX-License-Identifier: MIT
// What the companion programs share of their command lines and messages: exact words,
// a BASE argument, a file name as a message may show it, a named input, and the problem
// of a wrong command line.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform_stdio.h"

// A count or an offset on the command line: decimal digits, or 0x and hexadecimal ones; no
// sign, space or anything after it, and no more than 64 bits.
bool read_count(const path_char* text, std::uint64_t& value);

// Whether the argument is exactly the ASCII text wanted.
bool is_text(const path_char* argument, const char* wanted);

// BASE is exactly one of the layouts' bases in decimal: no sign, space or leading zero.
// 0 for any other argument.
int base_of(const path_char* argument);

// A name as a message shows it: control characters (C0, DEL, C1) and bytes that are no
// UTF-8 as \xNN, a line end as \n, whatever the locale, so that a message stays one line
// and never drives the terminal. The text lives until the next call.
const path_char* shown_name(const path_char* name);

// Opens an input of raw bytes named on the command line: standard input, in binary mode,
// for "-"; otherwise the file, which must not be a directory (errno EISDIR). nullptr when
// it cannot be opened; errno says why.
std::FILE* open_named_input(const path_char* name);

// The name a message gives an input: "(standard input)" for "-".
const path_char* input_name(const path_char* name);

// "PREFIXWHAT NAME: WHY" on standard error, the name shown escaped.
void report_named(const char* prefix, const char* what, const path_char* name, const char* why);

// What is wrong with a command line: the first problem found, and the argument it is about.
struct usage_problem {
  const char* text = nullptr;
  const path_char* argument = nullptr;
};

// Keeps the first problem only: the one a user fixes first.
void complain(usage_problem& problem, const char* text, const path_char* argument = nullptr);

// A wrong command line: "PREFIXPROBLEM ARGUMENT" on standard error, then the usage lines.
// Returns 2, the status of wrong usage.
int report_usage_problem(const char* prefix, const usage_problem& problem, const char* usage_lines);

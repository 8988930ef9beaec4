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

// The value of a hex digit, in either case, or 16 for any other character.
unsigned hex_digit_value(path_char c);

// What a command line's words go to: each option (a word that counts_as_option takes for one,
// before any "--"), and each name with its place among the names. /? is help on Windows.
struct word_readers {
  bool (*counts_as_option)(const path_char* word);
  void (*on_option)(void* line, const path_char* option);
  void (*on_name)(void* line, int index, const path_char* name);
  void* line;
};

// Reads the words after the program's name; returns how many names there were, and sets
// help where /? asked for it.
int read_words(int argc, path_char** argv, const word_readers& readers, bool& help);

// A word that starts with a minus and more is an option.
bool is_plain_option(const path_char* word);

// Reads the words into line: on_option(line, option) and on_name(line, index, name) take
// them. Returns how many names there were.
template <typename command_line>
struct word_takers {
  command_line* line;
  void (*on_option)(command_line& line, const path_char* option);
  void (*on_name)(command_line& line, int index, const path_char* name);
};

template <typename command_line>
int read_words_into(int argc, path_char** argv, command_line& line,
                    bool (*counts_as_option)(const path_char*),
                    void (*on_option)(command_line&, const path_char*),
                    void (*on_name)(command_line&, int, const path_char*)) {
  word_takers<command_line> takers{&line, on_option, on_name};
  const word_readers readers{counts_as_option,
                             [](void* context, const path_char* option) {
                               auto& t = *static_cast<word_takers<command_line>*>(context);
                               t.on_option(*t.line, option);
                             },
                             [](void* context, int index, const path_char* name) {
                               auto& t = *static_cast<word_takers<command_line>*>(context);
                               t.on_name(*t.line, index, name);
                             },
                             &takers};
  return read_words(argc, argv, readers, line.help);
}

// Takes -h, --help and --version, the options every program has; false for any other.
bool take_help_or_version(const path_char* option, bool& help, bool& version);

// BASE for a program that shows lines: 8, 10 or 16. 0 after the problem where it is none,
// or base 2, which has no lines: `why_not_binary` says what base 2 lacks for the program.
int lines_base_of(usage_problem& problem, const path_char* argument, const char* why_not_binary);

// --help and --version come alone, and every name is given: missing[k] is the problem
// where only k names were.
void check_words(usage_problem& problem, bool help, bool version, int argc, int names,
                 const char* const* missing, int wanted);

// The help or version text on standard output, first then second; 0, or 2 with the
// message where standard output refused it.
int show_program_text(const char* prefix, const char* first, const char* second);

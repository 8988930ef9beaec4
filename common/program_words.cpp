// SPDX-License-Identifier: MIT
// Command-line words and names in messages, for the companion programs.
#include "program_words.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dump_format.h"

// Compares and parses command-line words, opens the inputs they name and writes messages about
// them. read_words sorts the words into options and names and hands them to the program's
// callbacks, which record mistakes through complain; check_words then adds what is missing, and
// report_usage_problem prints the one problem that was kept. Names pass through shown_name on
// their way into a message, which escapes them into a shared static buffer. Words are path_char,
// which may be wide, so they are compared with ASCII text unit by unit.
bool is_text(const path_char* argument, const char* wanted) {
  for (; *wanted != '\0'; ++argument, ++wanted) {
    if (*argument != static_cast<path_char>(*wanted)) {
      return false;
    }
  }
  return *argument == 0;
}

unsigned hex_digit_value(path_char c) {
  if (c >= '0' && c <= '9') {
    return static_cast<unsigned>(c - '0');
  }
  if (c >= 'a' && c <= 'f') {
    return static_cast<unsigned>(c - 'a' + 10);
  }
  if (c >= 'A' && c <= 'F') {
    return static_cast<unsigned>(c - 'A' + 10);
  }
  return 16;
}

// A bare "0x" is refused like an empty word. A failure part way leaves value with the digits read
// so far, so use it only after true.
bool read_count(const path_char* text, std::uint64_t& value) {
  const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  text += hex ? 2 : 0;
  const unsigned radix = hex ? 16 : 10;
  if (*text == 0) {
    return false;
  }
  value = 0;
  for (; *text != 0; ++text) {
    const unsigned digit = hex_digit_value(*text);
    // The value 16 for a non-digit fails the radix test too. The division tests for overflow
    // before it happens: 18446744073709551615 passes, since (UINT64_MAX - 5) / 10 is
    // 1844674407370955161, but with a last digit of 6 the limit is one lower and the number is
    // refused.
    if (digit >= radix || value > (UINT64_MAX - digit) / radix) {
      return false;
    }
    value = value * radix + digit;
  }
  return true;
}

// Each base is printed and compared as text, so "016" matches nothing although its value is 16.
int base_of(const path_char* argument) {
  for (const base_layout& layout : layouts) {
    char wanted[4];
    std::snprintf(wanted, sizeof wanted, "%u", layout.radix);
    if (is_text(argument, wanted)) {
      return static_cast<int>(layout.radix);
    }
  }
  return 0;
}

namespace {

// How many bytes a UTF-8 character with this first byte has; 0 for a byte that starts none.
std::size_t utf8_sequence_length(unsigned lead) {
  if (lead < 0x80) {
    return 1;
  }
  // 0x80 to 0xBF only continue a character, 0xC0 and 0xC1 could only start overlong forms, and
  // from 0xF5 on the code point would pass 0x10FFFF.
  if (lead < 0xC2 || lead >= 0xF5) {
    return 0;
  }
  return lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The length of the UTF-8 character at text, or 0 where the bytes are no UTF-8; its code
// point in code_point.
std::size_t utf8_length(const unsigned char* text, unsigned& code_point) {
  const unsigned lead = text[0];
  const std::size_t length = utf8_sequence_length(lead);
  if (length == 0) {
    return 0;
  }
  // The shift leaves the lead byte's payload: 5, 4 or 3 bits for lengths 2, 3 and 4. E2 82 AC
  // gives 2, then 0x82, then 0x20AC.
  code_point = length == 1 ? lead : lead & (0x3FU >> (length - 1));
  for (std::size_t i = 1; i < length; ++i) {
    // A terminating zero is no continuation byte either, so a character cut off by the name's end
    // is refused without reading past it.
    if ((text[i] & 0xC0U) != 0x80) {
      return 0;
    }
    code_point = code_point << 6 | (text[i] & 0x3FU);
  }
  // Two-byte overlong forms need no test here, as their lead bytes were refused already.
  const bool overlong =
      (length == 3 && code_point < 0x800) || (length == 4 && code_point < 0x10000);
  const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
  return overlong || surrogate || code_point > 0x10FFFF ? 0 : length;
}

bool is_control(unsigned code_point) {
  return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

// Writes two units for a line end and four otherwise, without a terminator, and returns the
// position after them. Only the low eight bits of value are shown.
template <typename name_char>
std::size_t append_escape(unsigned value, name_char* out, std::size_t at) {
  const char* digits = "0123456789ABCDEF";
  const char escape[] = {'\\', value == '\n' ? 'n' : 'x', digits[value >> 4 & 0xF],
                         digits[value & 0xF]};
  const std::size_t length = value == '\n' ? 2 : 4;
  for (std::size_t i = 0; i < length; ++i) {
    out[at + i] = static_cast<name_char>(escape[i]);
  }
  return at + length;
}

// Whether the name's unit at i is shown as it is, and how many units it takes.
[[maybe_unused]] std::size_t shown_length(const char* name, bool& as_is) {
  unsigned code_point = 0;
  const std::size_t length = utf8_length(reinterpret_cast<const unsigned char*>(name), code_point);
  as_is = length > 0 && !is_control(code_point);
  // A byte that starts no valid character takes one unit, so decoding resumes at the very next
  // byte.
  return length == 0 ? 1 : length;
}

[[maybe_unused]] std::size_t shown_length(const wchar_t* name, bool& as_is) {
  as_is = !is_control(static_cast<unsigned>(*name));
  return 1;
}

}  // namespace

const path_char* shown_name(const path_char* name) {
  static path_char shown[4 * 4096 + 8];
  // One step adds at most 8 units: a two-byte control such as C2 85 becomes \xC2\x85. Starting
  // below room, it leaves space for the terminator; a longer name is cut.
  constexpr std::size_t room = sizeof shown / sizeof shown[0] - 8;
  std::size_t at = 0;
  while (*name != 0 && at < room) {
    bool as_is = false;
    const std::size_t length = shown_length(name, as_is);
    for (std::size_t i = 0; i < length; ++i) {
      if (as_is) {
        shown[at++] = name[i];
      } else {
        at = append_escape(static_cast<unsigned>(name[i]) & 0xFFFFU, shown, at);
      }
    }
    name += length;
  }
  shown[at] = 0;
  return shown;
}

std::FILE* open_named_input(const path_char* name) {
  if (is_text(name, "-")) {
    set_binary_mode(stdin);
    return stdin;
  }
  std::FILE* input = open_binary_input(name);
  // A directory may open for reading on some systems, so it is turned away here. errno is set
  // after fclose, which could change it.
  if (input != nullptr && is_directory(input)) {
    std::fclose(input);
    errno = EISDIR;
    return nullptr;
  }
  return input;
}

const path_char* input_name(const path_char* name) {
  return is_text(name, "-") ? VEXLORN_PATH_TEXT("(standard input)") : name;
}

void report_named(const char* prefix, const char* what, const path_char* name, const char* why) {
  char before[160];
  std::snprintf(before, sizeof before, "%s%s", prefix, what);
  char after[300];
  std::snprintf(after, sizeof after, ": %s", why);
  write_name_line(before, shown_name(name), after, stderr);
}

int report_usage_problem(const char* prefix, const usage_problem& problem,
                         const char* usage_lines) {
  char before[160];
  std::snprintf(before, sizeof before, "%s%s", prefix, problem.text);
  write_name_line(
      before, shown_name(problem.argument == nullptr ? VEXLORN_PATH_TEXT("") : problem.argument),
      "", stderr);
  std::fputs(usage_lines, stderr);
  return 2;
}

// Only the pointers are kept, so text and argument must outlive the problem. A null text means
// that nothing is wrong yet.
void complain(usage_problem& problem, const char* text, const path_char* argument) {
  if (problem.text == nullptr) {
    problem.text = text;
    problem.argument = argument;
  }
}

// A lone "-" is a name, the one that stands for standard input.
bool is_plain_option(const path_char* word) {
  return word[0] == '-' && word[1] != 0;
}

// After the first "--" each word is a name, a second "--" included. Names beyond those a program
// wants still reach on_name, which has to refuse them.
int read_words(int argc, path_char** argv, const word_readers& readers, bool& help) {
  bool options_end = false;
  int names = 0;
  for (int i = 1; i < argc; ++i) {
    const path_char* word = argv[i];
    if (!options_end && accepts_slash_help && is_text(word, "/?")) {
      help = true;
    } else if (!options_end && is_text(word, "--")) {
      options_end = true;
    } else if (!options_end && readers.counts_as_option(word)) {
      readers.on_option(readers.line, word);
    } else {
      readers.on_name(readers.line, names++, word);
    }
  }
  return names;
}

bool take_help_or_version(const path_char* option, bool& help, bool& version) {
  if (is_text(option, "--help") || is_text(option, "-h")) {
    help = true;
  } else if (is_text(option, "--version")) {
    version = true;
  } else {
    return false;
  }
  return true;
}

// Base 2 is a base that base_of accepts, so it gets its own explanation; both refusals return 0.
int lines_base_of(usage_problem& problem, const path_char* argument, const char* why_not_binary) {
  const int base = base_of(argument);
  if (base == 0) {
    complain(problem, "BASE must be 8, 10 or 16, not ", argument);
  } else if (base == 2) {
    complain(problem, why_not_binary);
    return 0;
  }
  return base;
}

void check_words(usage_problem& problem, bool help, bool version, int argc, int names,
                 const char* const* missing, int wanted) {
  // An argc above 2 means that something besides the help or version word was given.
  if ((help || version) && argc > 2) {
    complain(problem,
             help ? "--help takes no other argument" : "--version takes no other argument");
  } else if (!help && !version && names < wanted) {
    // With one name of three, missing[1] is the complaint; names is below wanted here, so missing
    // needs wanted entries.
    complain(problem, missing[names]);
  }
}

int show_program_text(const char* prefix, const char* first, const char* second) {
  std::fputs(first, stdout);
  std::fputs(second, stdout);
  // The result of finishing the stream decides the status; those of the two fputs calls are not
  // looked at.
  if (!finish_output_stream(stdout)) {
    report_named(prefix, "cannot write ", VEXLORN_PATH_TEXT("standard output"),
                 std::strerror(errno));
    return 2;
  }
  return 0;
}

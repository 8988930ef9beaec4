// SPDX-License-Identifier: MIT
// vexlorn-find: the lines of a file's dump that hold a pattern's bytes, each once and in
// offset order, matches across lines included; the output is a fragment that
// vexlorn-restore --patch takes as it is. The file is read once, as it comes, in constant
// memory: a pipe or a FIFO as well as a file.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dump_format.h"
#include "dump_lines.h"
#include "platform_stdio.h"
#include "program_words.h"

namespace {

constexpr const char* usage_lines =
    "Usage: vexlorn-find [--hex] [--count] [--color=WHEN] FILE BASE PATTERN\n"
    "       vexlorn-find --help | --version\n";

constexpr const char* help_text =
    "\n"
    "Prints the lines of vexlorn's dump of FILE that hold any byte of a match of PATTERN,\n"
    "each once and in offset order, as the whole dump shows them: a fragment that\n"
    "vexlorn-restore --patch takes as it is. Matches are found as grep -o finds them,\n"
    "leftmost first and not overlapping, across lines too.\n"
    "\n"
    "  FILE          the file, or - for standard input\n"
    "  BASE          8, 10 or 16\n"
    "  PATTERN       the bytes to find: the text as given (UTF-8), or with --hex\n"
    "  --hex         PATTERN is bytes as pairs of hex digits, spaces between pairs allowed\n"
    "  --count       print only the number of matches\n"
    "  --color=WHEN  mark the matched cells and characters: auto (a terminal, unless\n"
    "                NO_COLOR is set), always or never\n"
    "  -h, --help    this text\n"
    "  --version     the version\n"
    "\n"
    "Exit status: 0 a match was found; 1 none; 2 wrong usage, a FILE that cannot be opened\n"
    "or read, output that cannot be written.\n";

constexpr const char* message_prefix = "vexlorn-find: ";

// The longest pattern: far less than the window, so that a match always fits in it.
constexpr std::size_t most_pattern = std::size_t{1} << 16;

struct command_line {
  const path_char* file = nullptr;
  int base = 0;
  const path_char* pattern = nullptr;
  bool hex = false;
  bool count = false;
  colour_choice colour = colour_choice::automatic;
  bool help = false;
  bool version = false;
  usage_problem problem;
};

void take_option(command_line& line, const path_char* option) {
  bool valid = true;
  if (take_colour_option(option, line.colour, valid)) {
    if (!valid) {
      complain(line.problem, "--color takes auto, always or never, not ", option);
    }
  } else if (is_text(option, "--hex")) {
    line.hex = true;
  } else if (is_text(option, "--count")) {
    line.count = true;
  } else if (!take_help_or_version(option, line.help, line.version)) {
    complain(line.problem, "unknown option ", option);
  }
}

void take_name(command_line& line, int index, const path_char* argument) {
  if (index == 0) {
    line.file = argument;
  } else if (index == 1) {
    line.base = lines_base_of(line.problem, argument,
                              "base 2 has no lines to show a match in: BASE must be 8, 10 or 16");
  } else if (index == 2) {
    line.pattern = argument;
  } else {
    complain(line.problem, "too many arguments: ", argument);
  }
}

command_line read_command_line(int argc, path_char** argv) {
  command_line line;
  const int names = read_words_into(argc, argv, line, is_plain_option, take_option, take_name);
  constexpr const char* missing[] = {"no FILE given", "no BASE given", "no PATTERN given"};
  check_words(line.problem, line.help, line.version, argc, names, missing, 3);
  return line;
}

// ---- the pattern

struct pattern_bytes {
  unsigned char bytes[most_pattern];
  std::size_t length;
};

// Pairs of hex digits, any case, with spaces between pairs: a digit alone, or anything
// else, is refused.
const char* read_hex_pattern(const path_char* text, pattern_bytes& pattern) {
  pattern.length = 0;
  for (const path_char* at = text; *at != 0;) {
    if (*at == ' ') {
      ++at;
      continue;
    }
    const unsigned high = hex_digit_value(at[0]);
    const unsigned low = high > 15 ? 16 : hex_digit_value(at[1]);
    if (high > 15 || low > 15) {
      return high > 15 ? "--hex takes pairs of hex digits, not "
                       : "--hex takes whole pairs of hex digits, not ";
    }
    if (pattern.length == most_pattern) {
      return "PATTERN is too long: ";
    }
    pattern.bytes[pattern.length++] = static_cast<unsigned char>(high * 16 + low);
    at += 2;
  }
  return pattern.length == 0 ? "PATTERN has no bytes: " : nullptr;
}

const char* read_pattern(const command_line& line, pattern_bytes& pattern) {
  if (line.hex) {
    return read_hex_pattern(line.pattern, pattern);
  }
  const long length = utf8_of_argument(line.pattern, pattern.bytes, most_pattern);
  if (length < 0) {
    return "PATTERN is too long: ";
  }
  pattern.length = static_cast<std::size_t>(length);
  return pattern.length == 0 ? "PATTERN has no bytes: " : nullptr;
}

// The first match at or after `from` that ends by `end`, or end when there is none: the
// pattern's first byte found with memchr, the rest compared.
std::size_t next_match(const unsigned char* bytes, std::size_t from, std::size_t end,
                       const pattern_bytes& pattern) {
  const std::size_t length = pattern.length;
  while (end - from >= length) {
    const void* found = std::memchr(bytes + from, pattern.bytes[0], end - from - length + 1);
    if (found == nullptr) {
      return end;
    }
    const auto at = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - bytes);
    if (std::memcmp(bytes + at + 1, pattern.bytes + 1, length - 1) == 0) {
      return at;
    }
    from = at + 1;
  }
  return end;
}

// ---- the file, read as it comes, and the lines to show

constexpr std::size_t window_size = std::size_t{1} << 20;
constexpr std::size_t window_lines = window_size / bytes_per_line;

// What of the file is in memory: a window that starts at a line, the matches found in it,
// and the lines still to show, with the matched bytes of each.
struct search {
  int descriptor;
  int base;
  const pattern_bytes* pattern;
  line_style style;
  bool show;  // lines, not only the count
  unsigned char bytes[window_size + most_pattern];
  std::uint16_t masks[window_lines + most_pattern / bytes_per_line + 2];
  std::uint64_t start;  // the file offset of bytes[0], a multiple of 16
  std::size_t end;      // of what has been read
  bool ended;
  bool read_failed;
  int error;
  std::size_t scan;  // where the next match may start
  std::uint64_t matches;
  bool shown_any;
  bool write_failed;
  failure write_failure;  // its reason, as it was when the write failed
  // Lines with matched bytes, from `first_line` up to `stop_line`, not yet shown.
  std::uint64_t first_line;
  std::uint64_t stop_line;
};

search state;  // static: it is large

std::uint64_t line_of(const search& s, std::size_t index) {
  return (s.start + index) / bytes_per_line;
}

std::size_t index_of_line(const search& s, std::uint64_t line) {
  return static_cast<std::size_t>(line * bytes_per_line - s.start);
}

// Shows the pending lines up to `stop` (whose bytes are all in memory).
void show_lines_up_to(search& s, std::uint64_t stop) {
  if (stop <= s.first_line || s.write_failed) {
    s.first_line = stop > s.first_line ? stop : s.first_line;
    return;
  }
  const std::size_t from = index_of_line(s, s.first_line);
  const std::size_t to = index_of_line(s, stop) < s.end ? index_of_line(s, stop) : s.end;
  s.write_failed = !write_dump_lines(s.bytes + from, to - from, s.first_line * bytes_per_line,
                                     s.base, s.masks + from / bytes_per_line, s.style);
  s.write_failure = failure_now();
  s.shown_any = true;
  std::memset(s.masks + from / bytes_per_line, 0,
              sizeof s.masks[0] * static_cast<std::size_t>(stop - s.first_line));
  s.first_line = stop;
}

// A match at `at`: its lines join the pending ones, which are shown first where a gap lies
// between them.
void take_match(search& s, std::size_t at) {
  ++s.matches;
  if (!s.show) {
    return;
  }
  const std::size_t length = s.pattern->length;
  const std::uint64_t first = line_of(s, at);
  if (s.stop_line > s.first_line && first > s.stop_line) {
    show_lines_up_to(s, s.stop_line);
  }
  if (s.stop_line <= s.first_line) {
    s.first_line = first;
  }
  for (std::size_t i = at; i < at + length; ++i) {
    s.masks[i / bytes_per_line] |=
        static_cast<std::uint16_t>(1U << ((s.start + i) % bytes_per_line));
  }
  s.stop_line = line_of(s, at + length - 1) + 1;
}

// Reads until the window is full or the file ends.
void fill(search& s) {
  while (!s.ended && s.end < window_size) {
    const long got = read_some(s.descriptor, s.bytes + s.end, window_size - s.end);
    if (got < 0) {
      s.read_failed = true;
      s.error = errno;
    }
    if (got <= 0) {
      s.ended = true;
      break;
    }
    s.end += static_cast<std::size_t>(got);
  }
}

// Keeps what a later match or a pending line needs, from a line's start on, and drops the
// rest of the window: the pending lines that no later match can reach are shown first.
void slide(search& s) {
  std::uint64_t keep_line = line_of(s, s.scan);
  if (s.stop_line > s.first_line) {
    show_lines_up_to(s, s.stop_line < keep_line ? s.stop_line : keep_line);
  }
  if (s.stop_line > s.first_line && s.first_line < keep_line) {
    keep_line = s.first_line;
  }
  const std::size_t keep = index_of_line(s, keep_line);
  std::memmove(s.bytes, s.bytes + keep, s.end - keep);
  const std::size_t lines = keep / bytes_per_line;
  std::memmove(s.masks, s.masks + lines,
               sizeof s.masks[0] * (sizeof s.masks / sizeof s.masks[0] - lines));
  std::memset(s.masks + sizeof s.masks / sizeof s.masks[0] - lines, 0, sizeof s.masks[0] * lines);
  s.start += keep;
  s.end -= keep;
  s.scan -= keep;
}

void run_search(search& s) {
  for (;;) {
    fill(s);
    for (std::size_t at = next_match(s.bytes, s.scan, s.end, *s.pattern); at < s.end;
         at = next_match(s.bytes, s.scan, s.end, *s.pattern)) {
      take_match(s, at);
      s.scan = at + s.pattern->length;
    }
    // No match starts before the last length - 1 bytes but one that the next read ends.
    const std::size_t tail = s.pattern->length - 1;
    if (s.end - s.scan > tail) {
      s.scan = s.end - tail;
    }
    if (s.ended || s.write_failed) {
      break;
    }
    slide(s);
  }
  if (s.stop_line > s.first_line) {
    show_lines_up_to(s, s.stop_line);
  }
}

// "vexlorn-find: WHAT NAME: WHY" on standard error.
void report(const char* what, const path_char* name, const char* why) {
  report_named(message_prefix, what, name, why);
}

int find_in(const command_line& line, const pattern_bytes& pattern, std::FILE* file) {
  search& s = state;
  s.descriptor = descriptor_of(file);
  s.base = line.base;
  s.pattern = &pattern;
  s.show = !line.count;
  s.style = line_style{0, !line.count && colour_on(line.colour) ? match_colour : nullptr};
  if (s.show) {
    start_dump_lines();
  }
  run_search(s);
  bool written = s.show ? end_dump_lines() && !s.write_failed : true;
  if (line.count) {
    std::printf("%llu\n", static_cast<unsigned long long>(s.matches));
    written = finish_output_stream(stdout);
  }
  if (!written) {
    report("cannot write ", VEXLORN_PATH_TEXT("standard output"),
           s.write_failed ? reason_of(s.write_failure) : failure_reason());
    return 2;
  }
  if (s.read_failed) {
    report("cannot read ", input_name(line.file), std::strerror(s.error));
    return 2;
  }
  return s.matches > 0 ? 0 : 1;
}

}  // namespace

int run_find(int argc, path_char** argv) {
  command_line line = read_command_line(argc, argv);
  static pattern_bytes pattern;
  if (line.problem.text == nullptr && line.pattern != nullptr) {
    const char* problem = read_pattern(line, pattern);
    if (problem != nullptr) {
      complain(line.problem, problem, line.pattern);
    }
  }
  if (line.problem.text != nullptr) {
    return report_usage_problem(message_prefix, line.problem, usage_lines);
  }
  if (line.help || line.version) {
    return line.help ? show_program_text(message_prefix, usage_lines, help_text)
                     : show_program_text(message_prefix, "vexlorn-find " VEXLORN_VERSION "\n", "");
  }
  std::FILE* file = open_named_input(line.file);
  if (file == nullptr) {
    report("cannot open ", input_name(line.file), failure_reason());
    return 2;
  }
  const int status = find_in(line, pattern, file);
  if (file != stdin) {
    std::fclose(file);
  }
  return status;
}

#if defined(_WIN32)
// The wide entry point: names and patterns arrive as typed, not squeezed into the ANSI code
// page.
int wmain(int argc, wchar_t** argv) {
  return run_find(argc, argv);
}
#else
int main(int argc, char** argv) {
  return run_find(argc, argv);
}
#endif

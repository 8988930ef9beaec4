// SPDX-License-Identifier: MIT
// vexlorn-slice: the lines of a file's dump that hold a part of its bytes, with the offsets
// and layout of the whole dump. It seeks to the part where the file lets it, so that its
// time does not grow with where the part is; a pipe or a device is read up to it.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dump_engine.h"
#include "dump_format.h"
#include "platform_stdio.h"
#include "program_words.h"

namespace {

constexpr const char* usage_lines =
    "Usage: vexlorn-slice FILE BASE START [LENGTH]\n"
    "       vexlorn-slice --help | --version\n";

constexpr const char* help_text =
    "\n"
    "Prints the lines of vexlorn's dump of FILE that hold LENGTH bytes from START on, with\n"
    "the offsets and layout of the whole dump, and without its banner and closing newline.\n"
    "\n"
    "  FILE         the file, or - for standard input\n"
    "  BASE         2, 8, 10 or 16\n"
    "  START        the first byte's offset, decimal or 0x hexadecimal; negative, it counts\n"
    "               from the end of a file whose size is known\n"
    "  LENGTH       how many bytes, decimal or 0x hexadecimal; left out, to the end\n"
    "  -h, --help   this text\n"
    "  --version    the version\n"
    "\n"
    "The lines start at multiples of 16, as in the whole dump; base 2 shows the bits of\n"
    "exactly those bytes, on one line. vexlorn-restore --patch FILE writes such lines,\n"
    "edited, back into FILE.\n"
    "\n"
    "Exit status: 0 shown; 1 nothing to show, or FILE could not be read; 2 wrong usage,\n"
    "a FILE that cannot be opened, output that cannot be written.\n";

constexpr const char* message_prefix = "vexlorn-slice: ";

// A position on the command line: its size, and whether it counts from the end.
struct position_word {
  std::uint64_t value = 0;
  bool from_end = false;
  bool given = false;
};

struct command_line {
  const path_char* file = nullptr;
  int base = 0;
  position_word start;
  position_word length;
  bool help = false;
  bool version = false;
  usage_problem problem;
};

// A number as decimal digits, or 0x and hexadecimal ones, after an optional minus.
bool read_position(const path_char* text, position_word& word) {
  word.from_end = *text == '-';
  word.given = read_count(text + (word.from_end ? 1 : 0), word.value);
  return word.given;
}

// A word that starts with a minus and a digit is a negative START, not an option.
bool is_option(const path_char* argument) {
  return argument[0] == '-' && argument[1] != 0 && !(argument[1] >= '0' && argument[1] <= '9');
}

void take_option(command_line& line, const path_char* option) {
  if (!take_help_or_version(option, line.help, line.version)) {
    complain(line.problem, "unknown option ", option);
  }
}

void take_name(command_line& line, int index, const path_char* argument) {
  if (index == 0) {
    line.file = argument;
  } else if (index == 1) {
    line.base = base_of(argument);
    if (line.base == 0) {
      complain(line.problem, "BASE must be 2, 8, 10 or 16, not ", argument);
    }
  } else if (index == 2) {
    if (!read_position(argument, line.start)) {
      complain(line.problem, "START must be a decimal or 0x hexadecimal offset, not ", argument);
    }
  } else if (index == 3) {
    if (!read_position(argument, line.length) || line.length.from_end) {
      complain(line.problem, "LENGTH must be a decimal or 0x hexadecimal count, not ", argument);
    }
  } else {
    complain(line.problem, "too many arguments: ", argument);
  }
}

command_line read_command_line(int argc, path_char** argv) {
  command_line line;
  const int names = read_words_into(argc, argv, line, is_option, take_option, take_name);
  constexpr const char* missing[] = {"no FILE given", "no BASE given", "no START given"};
  check_words(line.problem, line.help, line.version, argc, names, missing, 3);
  return line;
}

const path_char* file_name(const command_line& line) {
  return input_name(line.file);
}

// "vexlorn-slice: WHAT NAME: WHY" on standard error.
void report(const char* what, const path_char* name, const char* why) {
  report_named(message_prefix, what, name, why);
}

int report_usage(const command_line& line) {
  return report_usage_problem(message_prefix, line.problem, usage_lines);
}

// The part of the file to read: from `first` (where its first line begins) up to `stop`.
struct byte_span {
  std::uint64_t first;
  std::uint64_t stop;  // UINT64_MAX: to the end
};

byte_span span_of(std::uint64_t start, const position_word& length, int base) {
  // Lines begin at multiples of 16; base 2 has no lines, so it shows exactly the bytes asked.
  const bool has_lines = find_layout(base)->has_lines;
  const std::uint64_t line_mask = has_lines ? bytes_per_line - 1 : 0;
  byte_span span{start & ~line_mask, UINT64_MAX};
  const std::uint64_t room = UINT64_MAX - start;  // past it, the part goes to the end
  if (length.given && room >= line_mask && length.value <= room - line_mask) {
    span.stop = (start + length.value + line_mask) & ~line_mask;
  }
  return span;
}

// The source the engine reads: the bytes already read of a file that cannot seek, then the
// file's descriptor, up to the span's end.
struct part_reader {
  int descriptor;
  std::uint64_t left;  // bytes still to give
  int error;           // errno of a failed read
  unsigned char held[bytes_per_line];
  std::size_t held_count;
};

long read_part(void* context, unsigned char* into, std::size_t room) {
  auto& part = *static_cast<part_reader*>(context);
  if (part.held_count != 0) {
    const std::size_t count = part.held_count < room ? part.held_count : room;
    std::memcpy(into, part.held, count);
    std::memmove(part.held, part.held + count, part.held_count - count);
    part.held_count -= count;
    part.left -= count;
    return static_cast<long>(count);
  }
  const std::size_t wanted = part.left < room ? static_cast<std::size_t>(part.left) : room;
  if (wanted == 0) {
    return 0;
  }
  const long got = read_some(part.descriptor, into, wanted);
  if (got < 0) {
    part.error = errno;
    return got;
  }
  part.left -= static_cast<std::uint64_t>(got);
  return got;
}

// Reads and drops what comes before the span in a file that cannot seek. Returns how many
// bytes were dropped: fewer than count when the file ended first, and -1 when a read failed.
std::int64_t skip_bytes(int descriptor, std::uint64_t count) {
  static unsigned char dropped[1 << 16];
  std::uint64_t done = 0;
  while (done < count) {
    const std::uint64_t left = count - done;
    const long got = read_some(descriptor, dropped, left < sizeof dropped ? left : sizeof dropped);
    if (got <= 0) {
      return got < 0 ? -1 : static_cast<std::int64_t>(done);
    }
    done += static_cast<std::uint64_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

// "vexlorn-slice: NAME: START ... is past the end ..." for a part with no bytes.
int report_nothing_to_show(const command_line& line, std::uint64_t start, std::uint64_t size) {
  char after[160];
  std::snprintf(after, sizeof after, ": START %llu is at or past the end: the file has %llu bytes",
                static_cast<unsigned long long>(start), static_cast<unsigned long long>(size));
  write_name_line(message_prefix, shown_name(file_name(line)), after, stderr);
  return 1;
}

// Where the part starts: START, or for a negative one, as far from the end of a file whose
// size is known (at most its start). False, with the message written, where it cannot be.
bool find_start(const command_line& line, bool size_known, std::uint64_t size,
                std::uint64_t& start) {
  if (!line.start.from_end) {
    start = line.start.value;
    return true;
  }
  if (!size_known) {
    write_name_line(message_prefix, shown_name(file_name(line)),
                    ": a negative START counts from the end, and this file's size is not known "
                    "before it is read (a pipe, a device, or a file of /proc); give START from its "
                    "beginning",
                    stderr);
    return false;
  }
  start = line.start.value < size ? size - line.start.value : 0;
  return true;
}

// Dumps the span of the open file, the reading already at the span's start.
int dump_span(const command_line& line, part_reader& part, const byte_span& span) {
  const input_source source{read_part, &part};
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const output_sink sink = start_standard_output();
  const dump_outcome outcome = dump_part(source, line.base, sink, span.first);
  // The failed write's own reason: what the end of the stream does after it says another.
  const failure failed_write = failure_now();
  end_standard_output();
  if (outcome.write_failed || !finish_output_stream(stdout)) {
    report("cannot write ", VEXLORN_PATH_TEXT("standard output"),
           outcome.write_failed ? reason_of(failed_write) : failure_reason());
    return 2;
  }
  if (outcome.read_failed) {
    report("cannot read ", file_name(line), std::strerror(part.error));
    return 1;
  }
  return 0;
}

// How holding START's line went: its bytes up to START's are held, the file ended before
// START's, or a read failed.
enum class hold_result { held, ended, failed };

// Reads the file from `at` (where its reading is) up to START's byte, which must be there
// before any line is shown: the bytes of START's line are held for the engine. `reached`
// says how far the file went where it ended first.
hold_result hold_up_to_start(part_reader& part, const byte_span& span, std::uint64_t start,
                             std::uint64_t at, std::uint64_t& reached) {
  part.held_count = 0;
  const std::int64_t skipped = skip_bytes(part.descriptor, span.first - at);
  if (skipped < 0) {
    return hold_result::failed;
  }
  reached = at + static_cast<std::uint64_t>(skipped);
  const auto wanted = static_cast<std::size_t>(start - span.first + 1);
  long got = 1;
  while (reached == span.first && part.held_count < wanted && got > 0) {
    got = read_some(part.descriptor, part.held + part.held_count, wanted - part.held_count);
    part.held_count += got > 0 ? static_cast<std::size_t>(got) : 0;
  }
  if (got < 0) {
    return hold_result::failed;
  }
  if (reached < span.first || part.held_count < wanted) {
    reached += part.held_count;
    return hold_result::ended;
  }
  return hold_result::held;
}

// Whether a file that says it has no bytes has none: procfs says so of files that hold
// text. The reading is back at the start after.
bool holds_nothing(int descriptor) {
  unsigned char first = 0;
  const long got = read_some(descriptor, &first, 1);
  seek_to(descriptor, 0);
  return got == 0;
}

// Shows the part of the open file that the command line asks for. A file's size is taken
// where its bytes bear it out: one of procfs's, whose size is 0, or of sysfs's, whose size
// is a page whatever it holds, is read from its start as a pipe is.
int show_part(const command_line& line, int descriptor) {
  std::uint64_t size = 0;
  const bool size_known = known_size(descriptor, size) && (size > 0 || holds_nothing(descriptor));
  std::uint64_t start = 0;
  if (!find_start(line, size_known, size, start)) {
    return 2;
  }
  if (line.length.given && line.length.value == 0) {
    write_name_line(message_prefix, shown_name(file_name(line)), ": LENGTH 0 shows no bytes",
                    stderr);
    return 1;
  }
  if (size_known && start >= size) {
    return report_nothing_to_show(line, start, size);
  }
  const byte_span span = span_of(start, line.length, line.base);
  part_reader part{descriptor, span.stop - span.first, 0, {}, 0};
  std::uint64_t reached = 0;
  hold_result held = hold_result::ended;
  if (size_known && seek_to(descriptor, span.first)) {
    held = hold_up_to_start(part, span, start, span.first, reached);
  }
  if (held == hold_result::ended) {  // it cannot seek, or its size is more than it holds
    if (size_known) {
      seek_to(descriptor, 0);
    }
    held = hold_up_to_start(part, span, start, 0, reached);
  }
  if (held == hold_result::failed) {
    report("cannot read ", file_name(line), std::strerror(errno));
    return 1;
  }
  if (held == hold_result::ended) {
    return report_nothing_to_show(line, start, reached);
  }
  return dump_span(line, part, span);
}

}  // namespace

int run_slice(int argc, path_char** argv) {
  const command_line line = read_command_line(argc, argv);
  if (line.problem.text != nullptr) {
    return report_usage(line);
  }
  if (line.help || line.version) {
    return line.help ? show_program_text(message_prefix, usage_lines, help_text)
                     : show_program_text(message_prefix, "vexlorn-slice " VEXLORN_VERSION "\n", "");
  }
  std::FILE* file = open_named_input(line.file);
  if (file == nullptr) {
    report("cannot open ", file_name(line), failure_reason());
    return 2;
  }
  const int status = show_part(line, descriptor_of(file));
  if (file != stdin) {
    std::fclose(file);
  }
  return status;
}

#if defined(_WIN32)
// The wide entry point: names arrive as typed, not squeezed into the ANSI code page.
int wmain(int argc, wchar_t** argv) {
  return run_slice(argc, argv);
}
#else
int main(int argc, char** argv) {
  return run_slice(argc, argv);
}
#endif

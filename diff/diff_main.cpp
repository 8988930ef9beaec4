// SPDX-License-Identifier: MIT
// vexlorn-diff: for each line of sixteen bytes where two files differ, OLD's line of the
// dump after "-", then NEW's after "+": a patch that vexlorn-restore --patch applies, and
// checks against the file it changes. Both files are read once, side by side, in constant
// memory; equal blocks are passed over whole.
#include <algorithm>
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
    "Usage: vexlorn-diff [--color=WHEN] OLD NEW BASE\n"
    "       vexlorn-diff --help | --version\n";

constexpr const char* help_text =
    "\n"
    "Prints, for each line of sixteen bytes where OLD and NEW differ, OLD's line of the dump\n"
    "after \"-\" and then NEW's after \"+\", in offset order; a line past one file's end has\n"
    "only the other's. vexlorn-restore --patch OLD applies the output, checking each \"-\"\n"
    "line against OLD first.\n"
    "\n"
    "  OLD, NEW      the files, either of them - for standard input\n"
    "  BASE          8, 10 or 16\n"
    "  --color=WHEN  mark the cells and characters that changed: auto (a terminal, unless\n"
    "                NO_COLOR is set), always or never\n"
    "  -h, --help    this text\n"
    "  --version     the version\n"
    "\n"
    "Exit status: 0 the files are the same; 1 they differ (files of other sizes say both\n"
    "sizes); 2 wrong usage, a file that cannot be opened or read, output that cannot be\n"
    "written.\n";

constexpr const char* message_prefix = "vexlorn-diff: ";

struct command_line {
  const path_char* old_file = nullptr;
  const path_char* new_file = nullptr;
  int base = 0;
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
  } else if (!take_help_or_version(option, line.help, line.version)) {
    complain(line.problem, "unknown option ", option);
  }
}

void take_name(command_line& line, int index, const path_char* argument) {
  if (index == 0) {
    line.old_file = argument;
  } else if (index == 1) {
    line.new_file = argument;
  } else if (index == 2) {
    line.base =
        lines_base_of(line.problem, argument,
                      "base 2 has no lines to show a difference in: BASE must be 8, 10 or 16");
  } else {
    complain(line.problem, "too many arguments: ", argument);
  }
}

command_line read_command_line(int argc, path_char** argv) {
  command_line line;
  const int names = read_words_into(argc, argv, line, is_plain_option, take_option, take_name);
  constexpr const char* missing[] = {"no OLD given", "no NEW given", "no BASE given"};
  check_words(line.problem, line.help, line.version, argc, names, missing, 3);
  if (line.old_file != nullptr && line.new_file != nullptr && is_text(line.old_file, "-") &&
      is_text(line.new_file, "-")) {
    complain(line.problem, "OLD and NEW cannot both be standard input");
  }
  return line;
}

// ---- the two files, side by side

constexpr std::size_t block_size = std::size_t{1} << 20;

// One of the files: its block in memory and how far it has been read.
struct side {
  int descriptor;
  const path_char* name;
  unsigned char bytes[block_size];
  std::size_t count;   // in the block
  std::uint64_t size;  // read so far
  bool ended;
  bool read_failed;
  int error;
};

side old_side;  // static: they are large
side new_side;

// Fills the block from the start, as far as the file goes.
void fill(side& s) {
  s.count = 0;
  while (!s.ended && s.count < block_size) {
    const long got = read_some(s.descriptor, s.bytes + s.count, block_size - s.count);
    if (got < 0) {
      s.read_failed = true;
      s.error = errno;
    }
    if (got <= 0) {
      s.ended = true;
      break;
    }
    s.count += static_cast<std::size_t>(got);
  }
  s.size += s.count;
}

struct comparison {
  int base;
  const char* old_colour;
  const char* new_colour;
  bool differ;
  bool write_failed;
  failure write_failure;  // its reason, as it was when the write failed
};

// The bits of the bytes at which two lines' bytes differ (a byte that only one has counts).
std::uint16_t changed_bytes(const unsigned char* a, std::size_t a_count, const unsigned char* b,
                            std::size_t b_count) {
  std::uint16_t mask = 0;
  for (std::size_t i = 0; i < bytes_per_line; ++i) {
    const bool in_a = i < a_count;
    const bool in_b = i < b_count;
    if (in_a != in_b || (in_a && a[i] != b[i])) {
      mask = static_cast<std::uint16_t>(mask | (1U << i));
    }
  }
  return mask;
}

// The lines at `at` in both blocks (the line at `offset`), where they differ.
void compare_line(comparison& c, std::size_t at, std::uint64_t offset) {
  const side& o = old_side;
  const side& n = new_side;
  const std::size_t old_count =
      o.count > at ? std::min(o.count - at, std::size_t{bytes_per_line}) : 0;
  const std::size_t new_count =
      n.count > at ? std::min(n.count - at, std::size_t{bytes_per_line}) : 0;
  if (old_count == new_count && std::memcmp(o.bytes + at, n.bytes + at, old_count) == 0) {
    return;
  }
  c.differ = true;
  const std::uint16_t mask = changed_bytes(o.bytes + at, old_count, n.bytes + at, new_count);
  if (old_count > 0 && !c.write_failed) {
    c.write_failed = !write_dump_lines(o.bytes + at, old_count, offset, c.base, &mask,
                                       line_style{'-', c.old_colour});
  }
  if (new_count > 0 && !c.write_failed) {
    c.write_failed = !write_dump_lines(n.bytes + at, new_count, offset, c.base, &mask,
                                       line_style{'+', c.new_colour});
  }
  if (c.write_failed) {
    c.write_failure = failure_now();
  }
}

// The blocks compared: where they are equal, at once; elsewhere line by line.
void compare_blocks(comparison& c, std::uint64_t block_offset) {
  const std::size_t longer = std::max(old_side.count, new_side.count);
  const std::size_t shorter = std::min(old_side.count, new_side.count);
  // Runs of equal bytes are passed over a large piece at a time.
  constexpr std::size_t piece = std::size_t{1} << 12;
  for (std::size_t at = 0; at < longer; at += piece) {
    const std::size_t end = std::min(at + piece, longer);
    if (end <= shorter && std::memcmp(old_side.bytes + at, new_side.bytes + at, end - at) == 0) {
      continue;
    }
    for (std::size_t line = at; line < end; line += bytes_per_line) {
      compare_line(c, line, block_offset + line);
    }
  }
}

// "vexlorn-diff: WHAT NAME: WHY" on standard error.
void report(const char* what, const path_char* name, const char* why) {
  report_named(message_prefix, what, name, why);
}

// Where the sizes differ, both, on standard error.
void report_sizes() {
  std::fprintf(stderr, "%sthe sizes differ: OLD has %llu bytes, NEW has %llu\n", message_prefix,
               static_cast<unsigned long long>(old_side.size),
               static_cast<unsigned long long>(new_side.size));
}

int compare_files(const command_line& line) {
  const bool colour = colour_on(line.colour);
  comparison c{
      line.base, colour ? old_colour : nullptr, colour ? new_colour : nullptr, false, false,
      {0, 0}};
  start_dump_lines();
  std::uint64_t block_offset = 0;
  for (;;) {
    fill(old_side);
    fill(new_side);
    if (old_side.read_failed || new_side.read_failed) {
      break;
    }
    compare_blocks(c, block_offset);
    block_offset += block_size;
    if ((old_side.ended && new_side.ended) || c.write_failed) {
      break;
    }
    // A file that ended has no more blocks: the other's lines stand alone from here.
  }
  const bool written = end_dump_lines() && !c.write_failed;
  if (!written) {
    report("cannot write ", VEXLORN_PATH_TEXT("standard output"),
           c.write_failed ? reason_of(c.write_failure) : failure_reason());
    return 2;
  }
  for (const side* s : {&old_side, &new_side}) {
    if (s->read_failed) {
      report("cannot read ", input_name(s->name), std::strerror(s->error));
      return 2;
    }
  }
  if (old_side.size != new_side.size) {
    report_sizes();
  }
  return c.differ ? 1 : 0;
}

}  // namespace

int run_diff(int argc, path_char** argv) {
  const command_line line = read_command_line(argc, argv);
  if (line.problem.text != nullptr) {
    return report_usage_problem(message_prefix, line.problem, usage_lines);
  }
  if (line.help || line.version) {
    return line.help ? show_program_text(message_prefix, usage_lines, help_text)
                     : show_program_text(message_prefix, "vexlorn-diff " VEXLORN_VERSION "\n", "");
  }
  std::FILE* files[2] = {nullptr, nullptr};
  const path_char* names[2] = {line.old_file, line.new_file};
  for (int i = 0; i < 2; ++i) {
    files[i] = open_named_input(names[i]);
    if (files[i] == nullptr) {
      report("cannot open ", input_name(names[i]), failure_reason());
      return 2;
    }
  }
  old_side.descriptor = descriptor_of(files[0]);
  old_side.name = line.old_file;
  new_side.descriptor = descriptor_of(files[1]);
  new_side.name = line.new_file;
  const int status = compare_files(line);
  for (std::FILE* file : files) {
    if (file != stdin) {
      std::fclose(file);
    }
  }
  return status;
}

#if defined(_WIN32)
// The wide entry point: names arrive as typed, not squeezed into the ANSI code page.
int wmain(int argc, wchar_t** argv) {
  return run_diff(argc, argv);
}
#else
int main(int argc, char** argv) {
  return run_diff(argc, argv);
}
#endif

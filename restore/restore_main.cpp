// SPDX-License-Identifier: MIT
// vexlorn-restore: turns a vexlorn dump back into its bytes. The command line, the files,
// the messages and the exit status; the dump itself is read by restore_dump.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dump_format.h"
#include "dump_reader.h"
#include "output_file.h"
#include "platform_stdio.h"
#include "program_words.h"

namespace {

constexpr const char* usage_lines =
    "Usage: vexlorn-restore [-o OUTPUT] [--cells-only [--loose]] DUMP [BASE]\n"
    "       vexlorn-restore --help | --version\n";

constexpr const char* help_text =
    "\n"
    "Turns a dump made by vexlorn back into the bytes it shows, and refuses a damaged or\n"
    "incomplete dump with the line and column where it goes wrong.\n"
    "\n"
    "  DUMP          the dump, or - for standard input\n"
    "  BASE          2, 8, 10 or 16; left out, the dump's layout tells it\n"
    "  -o OUTPUT     the bytes go to OUTPUT, which is replaced only once the whole dump has\n"
    "                restored; without it, they go to standard output\n"
    "  --cells-only  for a dump edited by hand (needs BASE): the cells' bytes are restored\n"
    "                and the character column's text is not read, all else is checked;\n"
    "                a line on standard error says where characters disagree with cells\n"
    "  --loose       with --cells-only: lines of any number of cells and offsets of any\n"
    "                value, to insert or delete bytes; the rest of a line is not read\n"
    "  -h, --help    this text\n"
    "  --version     the version\n"
    "\n"
    "Exit status: 0 restored; 1 the dump does not restore; 2 wrong usage, a DUMP that\n"
    "cannot be read, an OUTPUT that cannot be written.\n";

constexpr const char* message_prefix = "vexlorn-restore: ";

struct command_line {
  const path_char* dump = nullptr;
  const path_char* base = nullptr;
  const path_char* output = nullptr;
  bool cells_only = false;
  bool loose = false;
  bool help = false;
  bool version = false;
  // What is wrong with it, if anything: a text and the argument it is about.
  const char* problem = nullptr;
  const path_char* problem_argument = nullptr;
};

void complain(command_line& line, const char* problem, const path_char* argument = nullptr) {
  if (line.problem == nullptr) {
    line.problem = problem;
    line.problem_argument = argument;
  }
}

// Takes the option at argv[i], and its value; returns the index of the last word taken.
int take_option(command_line& line, int i, int argc, path_char** argv) {
  const path_char* option = argv[i];
  if (is_text(option, "-o")) {
    if (i + 1 == argc) {
      complain(line, "-o needs an OUTPUT");
      return i;
    }
    if (line.output != nullptr) {
      complain(line, "-o is given twice, the second time for ", argv[i + 1]);
    }
    line.output = argv[i + 1];
    return i + 1;
  }
  if (is_text(option, "--cells-only")) {
    line.cells_only = true;
  } else if (is_text(option, "--loose")) {
    line.loose = true;
  } else if (is_text(option, "--help") || is_text(option, "-h")) {
    line.help = true;
  } else if (is_text(option, "--version")) {
    line.version = true;
  } else {
    complain(line, "unknown option ", option);
  }
  return i;
}

// What a restore needs given with what it is given: DUMP, a BASE that exists, the BASE
// that --cells-only needs; --help and --version alone.
void check_what_goes_together(command_line& line, int argc) {
  if ((line.help || line.version) && argc > 2) {
    complain(line,
             line.help ? "--help takes no other argument" : "--version takes no other argument");
  } else if (line.help || line.version) {
    return;
  }
  if (line.dump == nullptr) {
    complain(line, "no DUMP given");
  } else if (line.base != nullptr && base_of(line.base) == 0) {
    complain(line, "BASE must be 2, 8, 10 or 16, not ", line.base);
  } else if (line.cells_only && line.base == nullptr) {
    complain(line, "--cells-only needs the dump's BASE");
  } else if (line.loose && !line.cells_only) {
    complain(line, "--loose needs --cells-only");
  }
}

// Options may come before or after the names, up to a "--".
command_line read_command_line(int argc, path_char** argv) {
  command_line line;
  bool options_end = false;
  int names = 0;
  for (int i = 1; i < argc; ++i) {
    const path_char* argument = argv[i];
    if (!options_end && accepts_slash_help && is_text(argument, "/?")) {
      line.help = true;
    } else if (!options_end && argument[0] == '-' && argument[1] != 0) {
      options_end = is_text(argument, "--");
      i = options_end ? i : take_option(line, i, argc, argv);
    } else if (names == 0) {
      line.dump = argument;
      ++names;
    } else if (names == 1) {
      line.base = argument;
      ++names;
    } else {
      complain(line, "too many arguments: ", argument);
    }
  }
  check_what_goes_together(line, argc);
  return line;
}

bool is_standard_stream(const path_char* name) {
  return name == nullptr || is_text(name, "-");
}

const path_char* dump_name(const command_line& line) {
  return is_standard_stream(line.dump) ? VEXLORN_PATH_TEXT("(standard input)") : line.dump;
}

// "vexlorn-restore: WHAT NAME: WHY" on standard error.
void report(const char* what, const path_char* name, const char* why) {
  char before[128];
  std::snprintf(before, sizeof before, "%s%s", message_prefix, what);
  char after[300];
  std::snprintf(after, sizeof after, ": %s", why);
  write_name_line(before, shown_name(name), after, stderr);
}

// The fault of a refused dump: "NAME:LINE:COLUMN: what was expected, what was found".
void report_fault(const path_char* name, const dump_fault& fault) {
  char after[sizeof fault.text + 48];
  std::snprintf(after, sizeof after, ":%llu:%llu: %s", static_cast<unsigned long long>(fault.line),
                static_cast<unsigned long long>(fault.column), fault.text);
  write_name_line("", shown_name(name), after, stderr);
}

}  // namespace

void report_output_note(const path_char* name, const char* what) {
  char after[400];
  std::snprintf(after, sizeof after, ": %s", what);
  write_name_line(message_prefix, shown_name(name), after, stderr);
}

namespace {

// An edit made in a character column, which --cells-only does not read, is never lost
// unseen: one line says where the characters and their cells first disagree.
void report_disagreement(const path_char* name, const column_disagreement& disagreement) {
  if (disagreement.lines == 0) {
    return;
  }
  char after[200];
  std::snprintf(after, sizeof after,
                ":%llu:%llu: the character column disagrees with its cells on %llu line%s from "
                "here; the cells' bytes were restored",
                static_cast<unsigned long long>(disagreement.first_line),
                static_cast<unsigned long long>(disagreement.first_column),
                static_cast<unsigned long long>(disagreement.lines),
                disagreement.lines == 1 ? "" : "s");
  write_name_line("", shown_name(name), after, stderr);
}

int report_usage(const command_line& line) {
  char before[160];
  std::snprintf(before, sizeof before, "%s%s", message_prefix, line.problem);
  write_name_line(
      before,
      shown_name(line.problem_argument == nullptr ? VEXLORN_PATH_TEXT("") : line.problem_argument),
      "", stderr);
  std::fputs(usage_lines, stderr);
  return 2;
}

// Standard output: what it still holds goes out, and a failure there is a failed write.
bool finish_standard_output() {
  return finish_output_stream(stdout);
}

int show_text(const char* text) {
  std::fputs(text, stdout);
  if (!finish_standard_output()) {
    report("cannot write ", VEXLORN_PATH_TEXT("standard output"), std::strerror(errno));
    return 2;
  }
  return 0;
}

std::FILE* open_dump(const command_line& line) {
  if (is_standard_stream(line.dump)) {
    set_binary_mode(stdin);
    return stdin;
  }
  std::FILE* dump = open_binary_input(line.dump);
  if (dump != nullptr && is_directory(dump)) {
    std::fclose(dump);
    errno = EISDIR;
    return nullptr;
  }
  return dump;
}

// Restores the open dump to out and says how it went; returns the exit status.
int restore_to(const command_line& line, std::FILE* dump, std::FILE* out) {
  restore_request request;
  request.base = line.base == nullptr ? 0 : base_of(line.base);
  request.cells_only = line.cells_only;
  request.loose = line.loose;
  const restore_result result = restore_dump(dump, request, out);
  const int error = errno;
  // Read to its end and closed before OUTPUT is replaced: OUTPUT may be the dump itself.
  if (dump != stdin) {
    std::fclose(dump);
  }
  const bool to_file = !is_standard_stream(line.output);
  const path_char* out_name = to_file ? line.output : VEXLORN_PATH_TEXT("standard output");
  if (result.status == restore_status::restored) {
    if (to_file ? replace_with_output(out) : finish_standard_output()) {
      report_disagreement(dump_name(line), result.disagreement);
      return 0;
    }
    report("cannot write ", out_name, to_file ? output_error() : std::strerror(errno));
    return 2;
  }
  // The bytes before the fault are out before the message that says where it is.
  if (to_file) {
    discard_output(out);
  } else {
    finish_standard_output();
  }
  if (result.status == restore_status::refused) {
    report_fault(dump_name(line), result.fault);
    return 1;
  }
  const bool read_failed = result.status == restore_status::read_failed;
  report(read_failed ? "cannot read " : "cannot write ", read_failed ? dump_name(line) : out_name,
         std::strerror(error));
  return 2;
}

}  // namespace

int run_restore(int argc, path_char** argv) {
  const command_line line = read_command_line(argc, argv);
  if (line.problem != nullptr) {
    return report_usage(line);
  }
  if (line.help) {
    std::fputs(usage_lines, stdout);
    return show_text(help_text);
  }
  if (line.version) {
    return show_text("vexlorn-restore " VEXLORN_VERSION "\n");
  }
  std::FILE* dump = open_dump(line);
  if (dump == nullptr) {
    report("cannot open ", dump_name(line), std::strerror(errno));
    return 2;
  }
  std::FILE* out = stdout;
  if (is_standard_stream(line.output)) {
    set_binary_mode(stdout);
  } else if ((out = open_output(line.output)) == nullptr) {
    report("cannot write ", line.output, output_error());
    return 2;
  }
  return restore_to(line, dump, out);
}

#if defined(_WIN32)
// The wide entry point: names arrive as typed, not squeezed into the ANSI code page.
int wmain(int argc, wchar_t** argv) {
  return run_restore(argc, argv);
}
#else
int main(int argc, char** argv) {
  return run_restore(argc, argv);
}
#endif

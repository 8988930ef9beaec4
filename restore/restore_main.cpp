// SPDX-License-Identifier: MIT
// vexlorn-restore: turns a vexlorn dump back into its bytes. The command line, the files,
// the messages and the exit status; the dump itself is read by restore_dump.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dump_format.h"
#include "dump_reader.h"
#include "output_file.h"
#include "patched_file.h"
#include "platform_stdio.h"
#include "program_words.h"

namespace {

constexpr const char* usage_lines =
    "Usage: vexlorn-restore [-o OUTPUT] [--cells-only [--loose]] DUMP [BASE]\n"
    "       vexlorn-restore --plain [-o OUTPUT] [DUMP]\n"
    "       vexlorn-restore --patch FILE [--cells-only] FRAGMENT [BASE]\n"
    "       vexlorn-restore --patch FILE --plain --at OFFSET FRAGMENT\n"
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
    "  --cells-only  for a dump edited by hand: the cells' bytes are restored and the\n"
    "                character column's text is not read, all else is checked; a line on\n"
    "                standard error says where characters disagree with cells; empty\n"
    "                lines after the dump are taken\n"
    "  --loose       with --cells-only and BASE: lines of any number of cells and offsets\n"
    "                of any value, to insert or delete bytes; the rest of a line is not read\n"
    "  --plain       DUMP is plain hex: pairs of hex digits, spaces, tabs and line ends\n"
    "                between them and nothing else, as xxd -p writes; without DUMP or with\n"
    "                -, standard input\n"
    "  --patch FILE  writes the bytes of FRAGMENT's lines (lines of a dump in base 8, 10\n"
    "                or 16, as vexlorn-slice and vexlorn-find print them) into FILE at their\n"
    "                offsets, in place, once every line has been checked; nothing else of\n"
    "                FILE changes. A diff from vexlorn-diff applies too: each \"-\" line must\n"
    "                be what FILE holds, and each \"+\" line is written\n"
    "  --at OFFSET   with --patch and --plain: the plain hex's bytes go into FILE from\n"
    "                OFFSET (decimal or 0x hexadecimal) on, all of them within FILE\n"
    "  -h, --help    this text\n"
    "  --version     the version\n"
    "\n"
    "Exit status: 0 restored or patched; 1 the dump or fragment does not restore; 2 wrong\n"
    "usage, a DUMP that cannot be read, an OUTPUT or FILE that cannot be written.\n";

constexpr const char* message_prefix = "vexlorn-restore: ";

struct command_line {
  const path_char* dump = nullptr;
  const path_char* base = nullptr;
  const path_char* output = nullptr;
  const path_char* patched = nullptr;  // --patch's FILE
  bool cells_only = false;
  bool loose = false;
  bool plain = false;
  const path_char* at = nullptr;  // --at's OFFSET
  std::uint64_t at_value = 0;
  bool help = false;
  bool version = false;
  usage_problem problem;  // what is wrong with it, if anything
};

// Takes the option at argv[i], and its value; returns the index of the last word taken.
int take_option(command_line& line, int i, int argc, path_char** argv) {
  const path_char* option = argv[i];
  if (is_text(option, "-o")) {
    if (i + 1 == argc) {
      complain(line.problem, "-o needs an OUTPUT");
      return i;
    }
    if (line.output != nullptr) {
      complain(line.problem, "-o is given twice, the second time for ", argv[i + 1]);
    }
    line.output = argv[i + 1];
    return i + 1;
  }
  if (is_text(option, "--patch")) {
    if (i + 1 == argc) {
      complain(line.problem, "--patch needs the FILE to patch");
      return i;
    }
    if (line.patched != nullptr) {
      complain(line.problem, "--patch is given twice, the second time for ", argv[i + 1]);
    }
    line.patched = argv[i + 1];
    return i + 1;
  }
  if (is_text(option, "--at")) {
    if (i + 1 == argc) {
      complain(line.problem, "--at needs an OFFSET");
      return i;
    }
    line.at = argv[i + 1];
    if (!read_count(line.at, line.at_value)) {
      complain(line.problem, "--at needs an OFFSET, decimal or 0x hexadecimal, not ", line.at);
    }
    return i + 1;
  }
  if (is_text(option, "--plain")) {
    line.plain = true;
  } else if (is_text(option, "--cells-only")) {
    line.cells_only = true;
  } else if (is_text(option, "--loose")) {
    line.loose = true;
  } else if (!take_help_or_version(option, line.help, line.version)) {
    complain(line.problem, "unknown option ", option);
  }
  return i;
}

// Plain hex is bytes in base 16 with no offsets: no BASE, nothing for edited dumps; --at
// places it in --patch's FILE.
void check_plain_options(command_line& line) {
  if (line.at != nullptr && !line.plain) {
    complain(line.problem, "--at places plain hex and needs --plain");
  } else if (line.at != nullptr && line.patched == nullptr) {
    complain(line.problem, "--at places the bytes in --patch's FILE and needs --patch");
  } else if (line.plain && line.patched != nullptr && line.at == nullptr) {
    complain(line.problem, "--patch --plain needs --at OFFSET, where the bytes go");
  } else if (line.plain && line.base != nullptr) {
    complain(line.problem, "--plain takes no BASE: plain hex is bytes in base 16, not ", line.base);
  } else if (line.plain && (line.cells_only || line.loose)) {
    complain(line.problem, "--plain is no dump and takes no --cells-only or --loose");
  }
}

// A patch writes into FILE, in base 8, 10 or 16, and never inserts or deletes bytes.
void check_patch_options(command_line& line) {
  if (line.output != nullptr) {
    complain(line.problem, "--patch writes into its FILE and takes no -o");
  } else if (line.loose) {
    complain(line.problem, "--patch changes bytes in place and takes no --loose");
  } else if (line.base != nullptr && base_of(line.base) == 2) {
    complain(line.problem, "--patch takes lines of base 8, 10 or 16, not base 2");
  }
}

// What a restore needs given with what it is given: DUMP, a BASE that exists, the BASE
// that --cells-only needs; --help and --version alone.
void check_what_goes_together(command_line& line, int argc) {
  if ((line.help || line.version) && argc > 2) {
    complain(line.problem,
             line.help ? "--help takes no other argument" : "--version takes no other argument");
  } else if (line.help || line.version) {
    return;
  }
  if (line.patched != nullptr) {
    check_patch_options(line);
  }
  check_plain_options(line);
  if (line.dump == nullptr && !(line.plain && line.patched == nullptr)) {
    complain(line.problem, line.patched != nullptr ? "no FRAGMENT given" : "no DUMP given");
  } else if (line.base != nullptr && base_of(line.base) == 0) {
    complain(line.problem, "BASE must be 2, 8, 10 or 16, not ", line.base);
  } else if (line.loose && !line.cells_only) {
    complain(line.problem, "--loose needs --cells-only");
  } else if (line.loose && line.base == nullptr) {
    complain(line.problem, "--loose needs the dump's BASE, which loose lines cannot tell");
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
      complain(line.problem, "too many arguments: ", argument);
    }
  }
  check_what_goes_together(line, argc);
  return line;
}

bool is_standard_stream(const path_char* name) {
  return name == nullptr || is_text(name, "-");
}

const path_char* dump_name(const command_line& line) {
  return line.dump == nullptr ? VEXLORN_PATH_TEXT("(standard input)") : input_name(line.dump);
}

// "vexlorn-restore: WHAT NAME: WHY" on standard error.
void report(const char* what, const path_char* name, const char* why) {
  report_named(message_prefix, what, name, why);
}

// The fault of a refused dump: "NAME:LINE:COLUMN: what was expected, what was found".
void report_fault(const path_char* name, const dump_fault& fault) {
  char after[sizeof fault.text + 48];
  std::snprintf(after, sizeof after, ":%llu:%llu: %s", static_cast<unsigned long long>(fault.line),
                static_cast<unsigned long long>(fault.column), fault.text);
  write_name_line("", shown_name(name), after, stderr);
}

// "vexlorn-restore: NAME: WHAT" on standard error, for what -o could not keep.
void report_output_note(const path_char* name, const char* what) {
  char after[400];
  std::snprintf(after, sizeof after, ": %s", what);
  write_name_line(message_prefix, shown_name(name), after, stderr);
}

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
  return report_usage_problem(message_prefix, line.problem, usage_lines);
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
  return open_named_input(line.dump == nullptr ? VEXLORN_PATH_TEXT("-") : line.dump);
}

// Restores the open dump to out and says how it went; returns the exit status.
int restore_to(const command_line& line, std::FILE* dump, std::FILE* out) {
  restore_request request;
  request.base = line.base == nullptr ? 0 : base_of(line.base);
  request.cells_only = line.cells_only;
  request.loose = line.loose;
  const restore_result result =
      line.plain ? restore_plain(dump, out) : restore_dump(dump, request, out);
  const failure failed = failure_now();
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
    report("cannot write ", out_name, to_file ? output_error() : failure_reason());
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
         reason_of(failed));
  return 2;
}

patch_writer writer;  // static: it is large

// The fragment as given: standard input or a file. nullptr after the message.
std::FILE* open_given_fragment(const command_line& line) {
  std::FILE* fragment = open_dump(line);
  if (fragment == nullptr) {
    report("cannot open ", dump_name(line), failure_reason());
  }
  return fragment;
}

// The fragment read once, into a copy that no other program has: the text checked is the
// text written, whatever happens to the fragment meanwhile. nullptr after the message.
std::FILE* keep_fragment(const command_line& line, std::FILE* fragment) {
  std::FILE* copy = copy_to_temporary(fragment);
  if (copy == nullptr) {
    report("cannot keep the fragment aside to check it: ", dump_name(line), failure_reason());
  }
  if (fragment != stdin) {
    std::fclose(fragment);
  }
  return copy;
}

// Opens --patch's FILE, which must be another file than the fragment; -1 after the message.
int open_file_to_patch(const command_line& line, std::FILE* fragment, std::uint64_t& size) {
  char why[512] = "";
  const int descriptor = open_patched_file(line.patched, size, why, sizeof why);
  if (descriptor < 0) {
    report("cannot patch ", line.patched, why);
    return -1;
  }
  if (is_same_file(fragment, descriptor)) {
    sync_and_close(descriptor);
    report("cannot patch ", line.patched, "it is the FRAGMENT itself");
    return -1;
  }
  return descriptor;
}

// FILE changed size under the patch: before its first write nothing was written.
int report_size_change(const command_line& line) {
  char why[200];
  std::snprintf(why, sizeof why, "its size changed from %llu to %llu bytes %s",
                static_cast<unsigned long long>(writer.size),
                static_cast<unsigned long long>(writer.size_found),
                writer.wrote_any ? "while it was patched, by another program"
                                 : "since it was opened, by another program; nothing was written");
  report("cannot patch ", line.patched, why);
  return 2;
}

int report_write_failure(const command_line& line) {
  char why[200];
  std::snprintf(why, sizeof why, "%s; %s", std::strerror(writer.error),
                writer.wrote_any ? "the fragment's lines before the failed write are patched"
                                 : "nothing was written");
  report("cannot write ", line.patched, why);
  return 2;
}

// What a patch that was not done says, and its status.
int report_patch_failure(const command_line& line, const restore_result& result, int read_error) {
  if (result.status == restore_status::refused) {
    report_fault(dump_name(line), result.fault);
    return 1;
  }
  if (result.status == restore_status::read_failed) {
    report("cannot read ", dump_name(line), std::strerror(read_error));
    return 2;
  }
  return writer.size_changed ? report_size_change(line) : report_write_failure(line);
}

// The last run written, FILE's size looked at again, and the writes synced.
int finish_patch(const command_line& line, int descriptor) {
  if (!write_patch_run(writer) || !size_unchanged(writer)) {
    sync_and_close(descriptor);
    return writer.size_changed ? report_size_change(line) : report_write_failure(line);
  }
  if (!sync_and_close(descriptor)) {
    char why[200];
    std::snprintf(why, sizeof why, "its bytes were written, but may not be on the disk: %s",
                  std::strerror(errno));
    report("cannot write ", line.patched, why);
    return 2;
  }
  return 0;
}

// --patch: the fragment read once and checked whole, then its bytes written into FILE and
// synced.
int patch_in_place(const command_line& line) {
  std::FILE* given = open_given_fragment(line);
  if (given == nullptr) {
    return 2;
  }
  std::uint64_t size = 0;
  const int descriptor = open_file_to_patch(line, given, size);
  if (descriptor < 0) {
    std::fclose(given);
    return 2;
  }
  std::FILE* fragment = keep_fragment(line, given);
  if (fragment == nullptr) {
    sync_and_close(descriptor);
    return 2;
  }
  writer.descriptor = descriptor;
  writer.size = size;
  restore_request request;
  request.base = line.base == nullptr ? 0 : base_of(line.base);
  request.cells_only = line.cells_only;
  const patch_file file{size, gather_patch_bytes, &writer, read_held_bytes};
  const restore_result result = line.plain ? patch_plain(fragment, line.at_value, file)
                                           : patch_from_fragment(fragment, request, file);
  const int read_error = errno;
  std::fclose(fragment);
  if (result.status != restore_status::restored) {
    // Written runs are kept: what was written stays on the disk in any case.
    sync_and_close(descriptor);
    return report_patch_failure(line, result, read_error);
  }
  const int status = finish_patch(line, descriptor);
  if (status == 0) {
    report_disagreement(dump_name(line), result.disagreement);
  }
  return status;
}

}  // namespace

int run_restore(int argc, path_char** argv) {
  const command_line line = read_command_line(argc, argv);
  if (line.problem.text != nullptr) {
    return report_usage(line);
  }
  if (line.help) {
    std::fputs(usage_lines, stdout);
    return show_text(help_text);
  }
  if (line.version) {
    return show_text("vexlorn-restore " VEXLORN_VERSION "\n");
  }
  if (line.patched != nullptr) {
    return patch_in_place(line);
  }
  std::FILE* dump = open_dump(line);
  if (dump == nullptr) {
    report("cannot open ", dump_name(line), failure_reason());
    return 2;
  }
  std::FILE* out = stdout;
  if (is_standard_stream(line.output)) {
    set_binary_mode(stdout);
  } else if ((out = open_output(line.output, report_output_note)) == nullptr) {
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

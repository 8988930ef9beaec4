// SPDX-License-Identifier: MIT
// The harness: where the programs are, and running them with their output captured. What
// starting a process takes is in one file per platform.
#include "run_program.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "reference_dump.h"
#include "run_program_platform.h"

namespace {

// Settles which programs to test and how, runs them as child processes and hands back their output
// and status. configure_harness has to come first: it fills the one shared `settings`, from which
// the later calls take program paths, launcher and line ends. A run goes from its run_ function
// through program_command, which adds the launcher, to run_command, which has spawn write into
// numbered files in the scratch folder, reads them back and removes them. The remaining functions
// prepare files and folders for tests and convert line ends.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  // A std::string must not be made from a null pointer. An unset variable therefore looks the same
  // as an empty one.
  return value == nullptr ? std::string() : std::string(value);
}

// Splits at white space alone; quotes have no special meaning. "valgrind -q" gives two words, and
// an empty text none, which means no launcher.
std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream stream(text);
  for (std::string word; stream >> word;) {
    words.push_back(word);
  }
  return words;
}

// Written by configure_harness alone; other files see it through harness() as const.
harness_settings settings;

}  // namespace

int next_run_number() {
  static std::atomic<int> counter{0};  // runs may start from several threads at once
  // Increment and result are one atomic step, so two threads can't get the same number. The first
  // is 1.
  return ++counter;
}

std::vector<std::string> program_command(const std::string& program,
                                         const std::vector<std::string>& args) {
  // A copy, so the launcher in the settings stays as it is. With launcher "valgrind -q" the words
  // are valgrind, -q, the program, then args.
  std::vector<std::string> command = settings.launcher;
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

namespace {

program_result run_command(const std::vector<std::string>& command, output_target target,
                           const std::string& input_path) {
  const std::string stem = scratch_dir() + "/run" + std::to_string(next_run_number());
  program_result result;
  result.status = spawn(command, target, input_path, stem + ".out", stem + ".err");
  // Only a file target leaves standard output behind to read.
  result.out = target == output_target::file ? read_file(stem + ".out") : std::string();
  result.err = read_file(stem + ".err");
  // The result is ignored on purpose: for targets other than file there may be no .out to remove.
  std::remove((stem + ".out").c_str());
  std::remove((stem + ".err").c_str());
  return result;
}

}  // namespace

void configure_harness(int argc, char** argv) {
  struct setting {
    const char* flag;
    const char* variable;
    std::string value;
  };
  // The code below takes these by position, given[3] being the launcher, so a new entry belongs at
  // the end. That is why find and diff stand at 6 and 7.
  setting given[] = {
      {"--program=", "VEXLORN_PROGRAM", ""},
      {"--restore-program=", "VEXLORN_RESTORE_PROGRAM", ""},
      {"--slice-program=", "VEXLORN_SLICE_PROGRAM", ""},
      {"--launcher=", "VEXLORN_LAUNCHER", ""},
      {"--fixtures=", "VEXLORN_FIXTURES", ""},
      {"--newline=", "VEXLORN_NEWLINE", ""},
      {"--find-program=", "VEXLORN_FIND_PROGRAM", ""},
      {"--diff-program=", "VEXLORN_DIFF_PROGRAM", ""},
  };
  bool help = false;
  // The environment goes first so that a flag can replace it; of a flag given twice, the last one
  // counts.
  for (setting& each : given) {
    each.value = environment(each.variable);
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    help = help || arg == "--help" || arg == "-h" || arg == "-?" || arg == "/?";
    for (setting& each : given) {
      // With position 0, rfind is a test for a prefix, so "--program=" doesn't match
      // "--restore-program=x". Arguments that match no flag are passed over without an error.
      if (arg.rfind(each.flag, 0) == 0) {
        each.value = arg.substr(std::string(each.flag).size());
      }
    }
  }
  // Printing the help doesn't end the call: the settings are still filled in below.
  if (help) {
    std::printf(
        "\nHarness options (each can also be set by the environment variable named):\n"
        "  --program=PATH          the vexlorn to test (VEXLORN_PROGRAM)\n"
        "  --restore-program=PATH  the vexlorn-restore to test (VEXLORN_RESTORE_PROGRAM)\n"
        "  --slice-program=PATH    the vexlorn-slice to test (VEXLORN_SLICE_PROGRAM)\n"
        "  --find-program=PATH     the vexlorn-find to test (VEXLORN_FIND_PROGRAM)\n"
        "  --diff-program=PATH     the vexlorn-diff to test (VEXLORN_DIFF_PROGRAM)\n"
        "  --launcher=WORDS        put in front of each program, such as \"valgrind -q\" or\n"
        "                          wine (VEXLORN_LAUNCHER)\n"
        "  --fixtures=DIR          the fixture files (VEXLORN_FIXTURES)\n"
        "  --newline=crlf|lf       the line ends of the programs' text (VEXLORN_NEWLINE)\n"
        "Without them, the programs, fixtures and line ends of this build are tested.\n");
  }
  const std::string tests_dir = own_directory(argc > 0 ? argv[0] : "");
  // The test program is expected in a folder directly inside the build's: from /b/tests the
  // default program is /b/vexlorn.
  const std::string build_dir = std::filesystem::u8path(tests_dir).parent_path().u8string();
  // Empty counts as not given, so "--fixtures=" brings back the default even where
  // VEXLORN_FIXTURES is set.
  const auto value_or = [](const std::string& value, const std::string& fallback) {
    return value.empty() ? fallback : value;
  };
  settings.program = value_or(given[0].value, build_dir + "/vexlorn" + executable_suffix);
  settings.restore_program =
      value_or(given[1].value, build_dir + "/vexlorn-restore" + executable_suffix);
  settings.slice_program =
      value_or(given[2].value, build_dir + "/vexlorn-slice" + executable_suffix);
  settings.find_program = value_or(given[6].value, build_dir + "/vexlorn-find" + executable_suffix);
  settings.diff_program = value_or(given[7].value, build_dir + "/vexlorn-diff" + executable_suffix);
  settings.launcher = split_words(given[3].value);
  settings.fixtures = value_or(given[4].value, tests_dir + "/fixtures");
  // Only the exact word "crlf" turns this on; any other value, "CRLF" included, means bare
  // newlines.
  settings.crlf = value_or(given[5].value, platform_newline) == "crlf";
  ignore_broken_pipes();
}

const harness_settings& harness() {
  return settings;
}

std::string scratch_dir() {
  // The initializer of a static local runs once, even when threads race to it, so every caller
  // gets the same folder and VEXLORN_SCRATCH is read on the first call only. The random number
  // keeps test programs that share a base folder apart.
  static const std::string dir = [] {
    std::string base = environment("VEXLORN_SCRATCH");
    if (base.empty()) {
      base = std::filesystem::temp_directory_path().u8string();
    }
    const auto path =
        std::filesystem::u8path(base) / ("vexlorn-tests-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path);
    return path.u8string();
  }();
  return dir;
}

// Whatever an earlier case left under this name is deleted, so cases whose files must last need
// different names. The name must not be empty, or the path would be the scratch folder itself.
std::string case_folder(const std::string& name) {
  const std::string folder = scratch_dir() + "/" + name;
  std::filesystem::remove_all(std::filesystem::u8path(folder));
  std::filesystem::create_directories(std::filesystem::u8path(folder));
  return folder;
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(folder))) {
    names.push_back(entry.path().filename().u8string());
  }
  // The directory iterator promises no order; sorting lets a test compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string as_text_output(const std::string& text) {
  return settings.crlf ? with_crlf(text) : text;
}

std::string from_text_output(const std::string& text) {
  if (!settings.crlf) {
    return text;
  }
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops a CR only directly before a newline, which undoes with_crlf exactly: "a\r\r\nb"
    // becomes "a\r\nb", and a lone CR stays.
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      plain += text[i];
    }
  }
  return plain;
}

std::string read_file(const std::string& path) {
  // Binary, so that CR LF arrives unchanged on Windows too and tests see the bytes as written.
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  std::ostringstream contents;
  // An empty file sets the fail bit on contents here, which does no harm: str() still gives an
  // empty string.
  contents << in.rdbuf();
  return contents.str();
}

void write_file(const std::string& path, const std::string& contents) {
  std::ofstream out(std::filesystem::u8path(path), std::ios::binary);
  // Flushing here makes a failure to write buffered bytes throw; the destructor would swallow it.
  // A file that couldn't be opened fails at the first test.
  if (!(out << contents) || !out.flush()) {
    throw std::runtime_error("cannot write " + path);
  }
}

// Only builds the words, for callers that start the process themselves, as run_on_slow_source
// does.
std::vector<std::string> vexlorn_command(const std::vector<std::string>& args) {
  return program_command(settings.program, args);
}

std::vector<std::string> restore_command(const std::vector<std::string>& args) {
  return program_command(settings.restore_program, args);
}

program_result run_vexlorn(const std::vector<std::string>& args, output_target target) {
  return run_command(program_command(settings.program, args), target, "");
}

program_result run_restore(const std::vector<std::string>& args, output_target target,
                           const std::string& input_path) {
  return run_command(program_command(settings.restore_program, args), target, input_path);
}

// Neither the launcher nor a program path is added; a caller that wants them passes the result of
// one of the _command functions.
program_result run_command_line(const std::vector<std::string>& command) {
  return run_command(command, output_target::file, "");
}

std::vector<std::string> slice_command(const std::vector<std::string>& args) {
  return program_command(settings.slice_program, args);
}

program_result run_slice(const std::vector<std::string>& args, output_target target,
                         const std::string& input_path) {
  return run_command(program_command(settings.slice_program, args), target, input_path);
}

program_result run_find(const std::vector<std::string>& args, output_target target,
                        const std::string& input_path) {
  return run_command(program_command(settings.find_program, args), target, input_path);
}

program_result run_diff(const std::vector<std::string>& args, output_target target,
                        const std::string& input_path) {
  return run_command(program_command(settings.diff_program, args), target, input_path);
}

// The launcher is already in the result, so it must not go through program_command again.
std::vector<std::string> find_command(const std::vector<std::string>& args) {
  return program_command(settings.find_program, args);
}

std::vector<std::string> diff_command(const std::vector<std::string>& args) {
  return program_command(settings.diff_program, args);
}

program_result run_vexlorn_after(const std::vector<std::string>& prefix,
                                 const std::vector<std::string>& args, output_target target) {
  // The prefix comes before the launcher too: prefix, launcher, program, args. Limits that it sets
  // therefore hold for the launcher as well.
  std::vector<std::string> command = prefix;
  const std::vector<std::string> vexlorn = program_command(settings.program, args);
  command.insert(command.end(), vexlorn.begin(), vexlorn.end());
  return run_command(command, target, "");
}

program_result run_restore_after(const std::vector<std::string>& prefix,
                                 const std::vector<std::string>& args, output_target target) {
  std::vector<std::string> command = prefix;
  const std::vector<std::string> restore = program_command(settings.restore_program, args);
  command.insert(command.end(), restore.begin(), restore.end());
  // The status is that of the process the prefix starts as, so the prefix has to exec the program
  // or pass its status on.
  return run_command(command, target, "");
}

// SPDX-License-Identifier: MIT
// Runs the project's programs as child processes and captures what they write.
#pragma once

#include <functional>
#include <string>
#include <vector>

enum class output_target {
  file,              // standard output goes to a file that is read back
  full_device,       // a device that refuses every write
  closed,            // no standard output at all
  closed_pipe,       // a pipe whose reader has already gone
  hung_up_terminal,  // POSIX only: a terminal whose other side has gone, so writes fail
};

struct program_result {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or 128 plus the signal that ended the child
};

// What the harness runs and expects. Each setting has one way in on the command line and
// one in the environment; without either, the harness tests the programs of the build it
// belongs to, with the fixtures that the build copied beside it.
struct harness_settings {
  std::string program;                // --program=PATH, VEXLORN_PROGRAM
  std::string restore_program;        // --restore-program=PATH, VEXLORN_RESTORE_PROGRAM
  std::string slice_program;          // --slice-program=PATH, VEXLORN_SLICE_PROGRAM
  std::string find_program;           // --find-program=PATH, VEXLORN_FIND_PROGRAM
  std::string diff_program;           // --diff-program=PATH, VEXLORN_DIFF_PROGRAM
  std::vector<std::string> launcher;  // --launcher=WORDS, VEXLORN_LAUNCHER: wine, valgrind
  std::string fixtures;               // --fixtures=DIR, VEXLORN_FIXTURES
  bool crlf = false;  // --newline=crlf|lf, VEXLORN_NEWLINE: the programs' text line ends
};

// Reads the settings from the command line and the environment; with --help, prints what
// they are after GoogleTest's own help.
void configure_harness(int argc, char** argv);
const harness_settings& harness();

// Runs vexlorn with args. Standard input is empty.
program_result run_vexlorn(const std::vector<std::string>& args,
                           output_target target = output_target::file);

// Runs vexlorn-restore with args; standard input is the file input_path, or empty.
program_result run_restore(const std::vector<std::string>& args,
                           output_target target = output_target::file,
                           const std::string& input_path = "");

// Runs vexlorn-slice with args; standard input is the file input_path, or empty.
program_result run_slice(const std::vector<std::string>& args,
                         output_target target = output_target::file,
                         const std::string& input_path = "");

// Runs vexlorn-find or vexlorn-diff with args; standard input is the file input_path, or
// empty.
program_result run_find(const std::vector<std::string>& args,
                        output_target target = output_target::file,
                        const std::string& input_path = "");
program_result run_diff(const std::vector<std::string>& args,
                        output_target target = output_target::file,
                        const std::string& input_path = "");

// Runs a command line as it stands (sh -c and its words), standard output to a file.
program_result run_command_line(const std::vector<std::string>& command);

// Runs vexlorn-restore with args after the words of prefix: a command that runs the rest
// as another user or under a limit (setpriv, prlimit).
program_result run_restore_after(const std::vector<std::string>& prefix,
                                 const std::vector<std::string>& args,
                                 output_target target = output_target::file);

// Runs vexlorn with args after the words of prefix, as run_restore_after does.
program_result run_vexlorn_after(const std::vector<std::string>& prefix,
                                 const std::vector<std::string>& args,
                                 output_target target = output_target::file);

// POSIX only: vexlorn on a FIFO that a slow source feeds, with its standard output on a
// terminal or a pipe that the harness watches.
enum class watcher { terminal, pipe };
struct slow_source_plan {
  std::string base;
  watcher watch = watcher::pipe;
  std::string awaited_before_writer;  // read while the FIFO has no writer yet
  std::string bytes;                  // then written into the FIFO, which stays open
  std::string awaited;                // read while the FIFO is still open
  bool reader_quits = false;          // then the watcher stops reading and the source goes on
  int timeout_ms = 10000;             // for each wait; a wrong character ends a wait at once
};
struct slow_source_run {
  std::string before_writer;      // what arrived before the FIFO had a writer
  std::string while_open;         // what arrived after the bytes, the FIFO still open
  bool ended_while_open = false;  // the program ended before its source did
  int status = -1;
};
slow_source_run run_on_slow_source(const slow_source_plan& plan);

// The command lines that run each program with args, through the launcher.
std::vector<std::string> vexlorn_command(const std::vector<std::string>& args);
std::vector<std::string> restore_command(const std::vector<std::string>& args);
std::vector<std::string> slice_command(const std::vector<std::string>& args);
std::vector<std::string> find_command(const std::vector<std::string>& args);
std::vector<std::string> diff_command(const std::vector<std::string>& args);
using command_maker = std::function<std::vector<std::string>(const std::string& device)>;

// POSIX only: a program on a terminal device that sends bytes and then fails its reads: its
// other side hangs up once the program's output has reached awaited_size and the program
// waits in a read. command_for(device) gives the program's command line. Standard output
// and standard error are captured in files. A program that ends before is no longer fed
// or waited for: its status comes back at once.
program_result run_on_failing_terminal(const command_maker& command_for, const std::string& bytes,
                                       std::size_t awaited_size, std::string& device_name);

// POSIX only: vexlorn-restore -o output on a FIFO in folder that sends `first` and then
// waits, interrupted by signal_number once it has read `first`. Returns its status. The
// prefix (such as env and its settings) runs the program and must exec it. Where `rest` is
// given, the FIFO sends it after the signal and then ends, for a restore that goes on.
int interrupt_restore(const std::string& folder, const std::string& output,
                      const std::string& first, int signal_number,
                      const std::vector<std::string>& prefix = {},
                      const std::string* rest = nullptr);

// Windows only: vexlorn on a named pipe whose server sends bytes, waits until they have
// been read, and then disconnects the pipe (disconnect) or closes its end.
program_result run_on_named_pipe(const std::string& base, const std::string& bytes, bool disconnect,
                                 std::string& pipe_name);

// Where a test may put its files; created on first use.
std::string scratch_dir();

// A new, empty folder of its own for one case, so that what is left in it can be listed.
std::string case_folder(const std::string& name);
// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string& folder);

// The platform's text-mode line end applied to expected text (--newline=crlf).
std::string as_text_output(const std::string& text);
// The reverse: text-mode line ends back to bare newlines.
std::string from_text_output(const std::string& text);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& contents);

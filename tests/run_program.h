// SPDX-License-Identifier: MIT
// Runs the vexlorn program as a child process and captures what it writes.
#pragma once

#include <string>
#include <vector>

enum class output_target {
  file,         // standard output goes to a file that is read back
  full_device,  // a device that refuses every write
  closed,       // no standard output at all
  closed_pipe,  // a pipe whose reader has already gone
};

struct program_result {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or 128 plus the signal that ended the child
};

// What the harness runs and expects. CTest passes these as arguments; run by hand, the
// harness reads VEXLORN_PROGRAM, VEXLORN_LAUNCHER, VEXLORN_FIXTURES and VEXLORN_NEWLINE,
// and without them tests the program, fixtures and line ends of the build it belongs to.
struct harness_settings {
  std::string program;
  std::vector<std::string> launcher;  // put in front of the program: an emulator, valgrind
  std::string fixtures;
  bool crlf = false;  // the program's standard streams translate newlines to CR LF
};

// Reads --program=, --launcher= (words split at spaces), --fixtures= and --newline=crlf|lf,
// each falling back on its environment variable.
void configure_harness(int argc, char** argv);
const harness_settings& harness();

// Standard input is empty.
program_result run_vexlorn(const std::vector<std::string>& args,
                           output_target target = output_target::file);

// POSIX only: runs the program on a FIFO with its standard output on a terminal, writes
// bytes into the FIFO and, while the FIFO is still open, collects what the terminal shows
// until it ends with `awaited` or `timeout_ms` pass. Then closes the FIFO and lets the
// program finish. Shows whether output reaches a terminal as soon as it is complete.
std::string terminal_output_while_open(const std::string& base, const std::string& bytes,
                                       const std::string& awaited, int timeout_ms);

// Where a test may put its files; created on first use.
std::string scratch_dir();

// The platform's text-mode line end applied to expected text (VEXLORN_NEWLINE=crlf).
std::string as_text_output(const std::string& text);
// The reverse: text-mode line ends back to bare newlines.
std::string from_text_output(const std::string& text);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& contents);

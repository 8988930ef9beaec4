// SPDX-License-Identifier: MIT
// What the harness's portable part and its platform files share: the platform's names and
// line ends, and starting a process with its streams redirected.
#pragma once

#include <string>
#include <vector>

#include "run_program.h"

// ".exe" on Windows, nothing elsewhere; "crlf" or "lf", the platform's text line ends.
extern const char* const executable_suffix;
extern const char* const platform_newline;

// The folder of this test program.
std::string own_directory(const char* argv0);

// Runs command with its standard input from in_path (nothing where it is empty), its output
// as target says and its errors into err_path; returns its exit status.
int spawn(const std::vector<std::string>& command, output_target target, const std::string& in_path,
          const std::string& out_path, const std::string& err_path);

// A number no other run of this program has, for the names of its files.
int next_run_number();

// The command that runs program with args, behind the launcher the harness was given.
std::vector<std::string> program_command(const std::string& program,
                                         const std::vector<std::string>& args);

// A test that writes into a FIFO whose reader has gone gets an error, not a signal.
void ignore_broken_pipes();

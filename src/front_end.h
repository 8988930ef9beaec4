// SPDX-License-Identifier: MIT
// The command-line front end: banner, argument checks, opening the input, exit status.
#pragma once

#include <cstdint>

#include "platform_stdio.h"

// Runs one whole invocation and returns the exit status: 0 after a complete dump, 1 otherwise.
int run_dump(int argc, path_char** argv);

// Reads the base argument the way the command line always has: leading white space, one
// optional sign, decimal digits wrapping modulo 2^32, anything after them ignored.
std::int32_t convert_base_text(const char* text);
std::int32_t convert_base_text(const wchar_t* text);

// SPDX-License-Identifier: MIT
// The -o OUTPUT file. What stands at OUTPUT is checked before the dump is read: a file is
// replaced in one step only once the whole dump has restored, keeping what it can of the
// old file's owner, permissions and attributes, so that a refused or interrupted restore
// leaves it as it was and nothing beside it; a FIFO or a device takes the bytes as they
// come; anything else is refused.
#pragma once

#include <cstdio>

#include "platform_stdio.h"

// How the program tells its user what -o could not keep of the old file (its owner, its
// attributes): NAME, then what.
using output_note = void (*)(const path_char* name, const char* what);

// Checks what stands at `name` and opens where its bytes go; `note` says what cannot be
// kept, as the restore goes on. nullptr when OUTPUT cannot be written; output_error() says
// why.
std::FILE* open_output(const path_char* name, output_note note);

// Delivers the stream's bytes and puts them in place at OUTPUT. False on failure, when a
// file is removed instead; output_error() says why.
bool replace_with_output(std::FILE* stream);

// Closes the stream and removes what it wrote, unless it went into a FIFO or a device.
void discard_output(std::FILE* stream);

// Why the last call above failed.
const char* output_error();

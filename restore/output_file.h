// SPDX-License-Identifier: MIT
// The -o OUTPUT file: written beside its final name and put in place only once the whole
// dump has restored, so that a refused or interrupted restore leaves OUTPUT as it was and
// nothing beside it.
#pragma once

#include <cstdio>

#include "platform_stdio.h"

// Creates the file that becomes `name`, in the same folder, with the permissions that an
// existing `name` has. nullptr on failure; output_error() says why.
std::FILE* open_output_beside(const path_char* name);

// Closes the stream and moves the file over `name`. False on failure, when the file is
// removed instead; output_error() says why.
bool replace_with_output(std::FILE* stream);

// Closes the stream and removes the file.
void discard_output(std::FILE* stream);

// Why the last call above failed, as the system puts it.
const char* output_error();

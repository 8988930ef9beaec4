// SPDX-License-Identifier: MIT
// The reader of vexlorn dumps: turns a dump back into the bytes it shows, and refuses a
// dump that departs from what vexlorn writes with the line and column where it does.
#pragma once

#include <cstdio>

#include "reader_results.h"

// Reads the dump from its first byte to its last and writes the bytes it shows to out as
// it goes, in constant memory. A refused dump may already have written the bytes of its
// lines before the fault, so out must be discarded unless the result is restored.
restore_result restore_dump(std::FILE* dump, const restore_request& request, std::FILE* out);

// Reads a fragment of a dump (its lines at ascending offsets, any of them left out) and
// writes the bytes of its lines into the file at their offsets. Every line is checked
// before the first byte is written, so a refused fragment writes nothing; the fragment is
// read twice for that, and must be a stream that can be read again from its start, and
// that nothing changes in between (a private copy). BASE left out, the fragment's lines
// tell it, as text, whatever the file's size.
restore_result patch_from_fragment(std::FILE* fragment, const restore_request& request,
                                   const patch_file& file);

// Reads plain hex (pairs of hex digits, spaces, tabs and line ends between pairs, nothing
// else) and writes its bytes to out, as restore_dump does a dump's.
restore_result restore_plain(std::FILE* dump, std::FILE* out);

// Writes plain hex's bytes into the file from offset `at` on, once every byte has been read
// and found to land within the file; like patch_from_fragment, it reads the fragment twice.
restore_result patch_plain(std::FILE* fragment, std::uint64_t at, const patch_file& file);

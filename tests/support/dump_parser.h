// SPDX-License-Identifier: MIT
// An independent reader of dumps, shared by the end-to-end tests and the fuzzer.
#pragma once

#include <string>

// Reads text back as a dump in base (2, 8, 10 or 16) and compares it with bytes, checking
// the layout of every line on the way: offsets, cell widths, fill, the character column and
// the line ends. Returns an empty string when text is exactly the dump of bytes, otherwise
// what is wrong and where.
std::string find_dump_fault(const std::string& text, int base, const std::string& bytes);

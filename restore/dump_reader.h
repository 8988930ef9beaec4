// SPDX-License-Identifier: MIT
// The reader of vexlorn dumps: turns a dump back into the bytes it shows, and refuses a
// dump that departs from what vexlorn writes with the line and column where it does.
#pragma once

#include <cstdint>
#include <cstdio>

enum class restore_status {
  restored,      // every byte of the dump was written
  refused,       // the dump is not one that vexlorn writes; fault says where and why
  read_failed,   // the dump could not be read to its end
  write_failed,  // the output refused bytes
};

struct dump_fault {
  std::uint64_t line = 0;    // from 1, the banner's lines included
  std::uint64_t column = 0;  // from 1, in bytes
  char text[320] = {};       // what was expected, what was found
};

struct restore_request {
  int base = 0;             // 2, 8, 10 or 16; 0 to tell it from the layout
  bool cells_only = false;  // a dump edited by hand: only the cells count (needs base)
};

struct restore_result {
  restore_status status = restore_status::refused;
  int base = 0;             // the base that was read
  bool crlf = false;        // its lines end with CR LF
  bool has_banner = false;  // it starts with vexlorn's banner
  dump_fault fault;
};

// Reads the dump from its first byte to its last and writes the bytes it shows to out as
// it goes, in constant memory. A refused dump may already have written the bytes of its
// lines before the fault, so out must be discarded unless the result is restored.
restore_result restore_dump(std::FILE* dump, const restore_request& request, std::FILE* out);

// SPDX-License-Identifier: MIT
// The reader of vexlorn dumps: turns a dump back into the bytes it shows, and refuses a
// dump that departs from what vexlorn writes with the line and column where it does.
#pragma once

#include <cstddef>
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
  bool cells_only = false;  // a dump edited by hand: the cells count, not the characters
  bool loose = false;       // cells-only, with lines of any number of cells and any offsets
};

// The lines of a cells-only reading whose character columns disagree with their cells.
struct column_disagreement {
  std::uint64_t lines = 0;
  std::uint64_t first_line = 0;  // where the first differing character is
  std::uint64_t first_column = 0;
};

struct restore_result {
  restore_status status = restore_status::refused;
  int base = 0;             // the base that was read
  bool crlf = false;        // its lines end with CR LF
  bool has_banner = false;  // it starts with vexlorn's banner
  dump_fault fault;
  column_disagreement disagreement;
};

// Reads the dump from its first byte to its last and writes the bytes it shows to out as
// it goes, in constant memory. A refused dump may already have written the bytes of its
// lines before the fault, so out must be discarded unless the result is restored.
restore_result restore_dump(std::FILE* dump, const restore_request& request, std::FILE* out);

// The file that a patch writes into: its size, and the call that writes count bytes at an
// offset, false when it fails.
struct patch_file {
  std::uint64_t size = 0;
  bool (*write_at)(void* context, std::uint64_t offset, const unsigned char* bytes,
                   std::size_t count) = nullptr;
  void* context = nullptr;
};

// Reads a fragment of a dump (its lines at ascending offsets, any of them left out) and
// writes the bytes of its lines into the file at their offsets. Every line is checked
// before the first byte is written, so a refused fragment writes nothing; the fragment is
// read twice for that, and must be a stream that can be read again from its start. BASE
// left out, the fragment's lines tell it.
restore_result patch_from_fragment(std::FILE* fragment, const restore_request& request,
                                   const patch_file& file);

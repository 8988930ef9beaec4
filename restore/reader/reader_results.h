// SPDX-License-Identifier: MIT
// What the reader is asked and what it answers: a restore's request, its result with the
// fault that refused it, and the file that a patch writes into. Types only.
#pragma once

#include <cstddef>
#include <cstdint>

enum class restore_status {
  restored,      // every byte of the dump was written
  refused,       // the dump is not one that vexlorn writes; fault says where and why
  read_failed,   // the dump could not be read to its end
  write_failed,  // the output refused bytes
};

struct dump_fault {
  std::uint64_t line = 0;    // from 1, the banner's lines included
  std::uint64_t column = 0;  // from 1, in characters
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

// The file that a patch writes into: its size, the call that writes count bytes at an
// offset and the one that reads them. A size of unknown_file_size checks a fragment's text
// alone.
struct patch_file {
  std::uint64_t size = 0;
  bool (*write_at)(void* context, std::uint64_t offset, const unsigned char* bytes,
                   std::size_t count) = nullptr;
  void* context = nullptr;
  // Reads count bytes at an offset, for a diff's "-" lines; false when it fails.
  bool (*read_at)(void* context, std::uint64_t offset, unsigned char* bytes,
                  std::size_t count) = nullptr;
};

constexpr std::uint64_t unknown_file_size = UINT64_MAX;

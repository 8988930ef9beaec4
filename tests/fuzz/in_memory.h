// SPDX-License-Identifier: MIT
// The dump engine and the reader, run on text in memory for the fuzzers (glibc only).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dump_engine.h"
#include "dump_reader.h"

// A stream that reads the bytes of text, the empty text included.
inline std::FILE* open_text(const std::string& text) {
  static char empty = 0;
  std::FILE* stream =
      fmemopen(text.empty() ? &empty : const_cast<char*>(text.data()), text.size(), "rb");
  if (stream == nullptr) {
    std::abort();
  }
  return stream;
}

// Runs write(output stream) and returns what it wrote.
template <typename writer>
std::string captured(writer&& write) {
  char* text = nullptr;
  std::size_t length = 0;
  std::FILE* output = open_memstream(&text, &length);
  if (output == nullptr) {
    std::abort();
  }
  write(output);
  std::fclose(output);
  std::string written(text, length);
  std::free(text);
  return written;
}

// The dump engine's text for bytes in base; it writes to standard output, which glibc
// lets be swapped for a memory stream.
inline std::string dump_in_memory(const std::string& bytes, int base) {
  std::FILE* input = open_text(bytes);
  std::string dump = captured([&](std::FILE* output) {
    std::FILE* const saved = stdout;
    stdout = output;
    dump_stream(input, base);
    stdout = saved;
  });
  std::fclose(input);
  return dump;
}

// The reader on text: its result, and the bytes it wrote.
inline std::string restore_in_memory(const std::string& text, const restore_request& request,
                                     restore_result& result) {
  std::FILE* input = open_text(text);
  std::string bytes =
      captured([&](std::FILE* output) { result = restore_dump(input, request, output); });
  std::fclose(input);
  return bytes;
}

// SPDX-License-Identifier: MIT
// The dump engine and the reader, run on text in memory for the fuzzers: the engine on
// every platform, the reader where the C library has memory streams (glibc).
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dump_engine.h"
#include "dump_reader.h"

// The dump engine on bytes in memory, its text gathered in memory: its source and sink
// are the engine's own, so this runs on every platform.
struct memory_bytes {
  const std::string* bytes;
  std::size_t at;
};

inline long read_memory(void* context, unsigned char* into, std::size_t room) {
  memory_bytes& source = *static_cast<memory_bytes*>(context);
  const std::size_t count = std::min(room, source.bytes->size() - source.at);
  std::memcpy(into, source.bytes->data() + source.at, count);
  source.at += count;
  return static_cast<long>(count);
}

inline bool append_text(void* context, const char* text, std::size_t count) {
  static_cast<std::string*>(context)->append(text, count);
  return true;
}

inline std::string dump_in_memory(const std::string& bytes, int base) {
  memory_bytes input{&bytes, 0};
  std::string dump;
  dump_bytes({read_memory, &input}, base, {append_text, &dump, "\n"});
  return dump;
}

#if defined(__GLIBC__)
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

// The reader on text: its result, and the bytes it wrote.
inline std::string restore_in_memory(const std::string& text, const restore_request& request,
                                     restore_result& result) {
  std::FILE* input = open_text(text);
  std::string bytes =
      captured([&](std::FILE* output) { result = restore_dump(input, request, output); });
  std::fclose(input);
  return bytes;
}
#endif

// SPDX-License-Identifier: MIT
// Any bytes as file content, dumped in every base: the text must read back to exactly those
// bytes with every line laid out as it should be.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dump_engine.h"
#include "dump_parser.h"

namespace {

// Runs the dump engine with its standard output captured in memory.
std::string dump_in_memory(const std::uint8_t* data, std::size_t size, int base) {
  static std::uint8_t empty = 0;
  std::FILE* input = fmemopen(size == 0 ? &empty : const_cast<std::uint8_t*>(data), size, "rb");
  char* text = nullptr;
  std::size_t length = 0;
  std::FILE* output = open_memstream(&text, &length);
  if (input == nullptr || output == nullptr) {
    std::abort();
  }
  std::FILE* const saved = stdout;
  stdout = output;  // the engine writes to standard output; glibc lets it be swapped
  dump_stream(input, base);
  stdout = saved;
  std::fclose(output);
  std::fclose(input);
  std::string dump(text, length);
  std::free(text);
  return dump;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (int base : {2, 8, 10, 16}) {
    const std::string fault = find_dump_fault(dump_in_memory(data, size, base), base, bytes);
    if (!fault.empty()) {
      std::fprintf(stderr, "%s\n", fault.c_str());
      std::abort();
    }
  }
  return 0;
}

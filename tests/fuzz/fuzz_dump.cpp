// SPDX-License-Identifier: MIT
// Any bytes as file content, dumped in every base: the text must read back to exactly those
// bytes with every line laid out as it should be.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dump_parser.h"
#include "in_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (int base : {2, 8, 10, 16}) {
    const std::string fault = find_dump_fault(dump_in_memory(bytes, base), base, bytes);
    if (!fault.empty()) {
      std::fprintf(stderr, "%s\n", fault.c_str());
      std::abort();
    }
  }
  return 0;
}

// SPDX-License-Identifier: MIT
// Any bytes, dumped in any base by the dump engine, in any form a user may hold the dump
// (banner or none, LF or CR LF, BASE given or told): the reader must give back exactly those
// bytes. The first input byte picks the form; the rest are the bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dump_engine.h"
#include "dump_reader.h"
#include "reference_dump.h"

namespace {

// Runs the dump engine with its standard output captured in memory.
std::string dump_in_memory(const std::string& bytes, int base) {
  static char empty = 0;
  std::FILE* input =
      fmemopen(bytes.empty() ? &empty : const_cast<char*>(bytes.data()), bytes.size(), "rb");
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

struct restored {
  restore_result result;
  std::string bytes;
};

restored restore_in_memory(const std::string& text, const restore_request& request) {
  static char empty = 0;
  std::FILE* input =
      fmemopen(text.empty() ? &empty : const_cast<char*>(text.data()), text.size(), "rb");
  char* bytes = nullptr;
  std::size_t length = 0;
  std::FILE* output = open_memstream(&bytes, &length);
  if (input == nullptr || output == nullptr) {
    std::abort();
  }
  restored back{restore_dump(input, request, output), ""};
  std::fclose(output);
  std::fclose(input);
  back.bytes.assign(bytes, length);
  std::free(bytes);
  return back;
}

[[noreturn]] void fail(const char* what, const restore_result& result) {
  std::fprintf(stderr, "%s: %llu:%llu: %s\n", what,
               static_cast<unsigned long long>(result.fault.line),
               static_cast<unsigned long long>(result.fault.column), result.fault.text);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const int bases[] = {2, 8, 10, 16};
  const int base = bases[data[0] & 3];
  const bool crlf = (data[0] & 4) != 0;
  const bool with_banner = (data[0] & 8) != 0;
  const bool base_given = (data[0] & 16) != 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string text = (with_banner ? reference_banner("1.1.0") : "") + dump_in_memory(bytes, base);
  if (crlf) {
    text = with_crlf(text);
  }
  restore_request request;
  request.base = base_given ? base : 0;
  const restored back = restore_in_memory(text, request);
  if (back.result.status == restore_status::refused && !base_given && bytes.size() <= 16 &&
      (base == 8 || base == 10) &&
      std::strstr(back.result.fault.text, "give its BASE") != nullptr) {
    return 0;  // one line that reads as octal and as decimal: only BASE can tell
  }
  if (back.result.status != restore_status::restored) {
    fail("refused", back.result);
  }
  // A told base may be another one that reads the dump alike (the empty dump, bytes 0 to 7).
  if (back.bytes != bytes || (base_given && back.result.base != base) || back.result.crlf != crlf ||
      back.result.has_banner != with_banner) {
    fail("restored other bytes", back.result);
  }
  return 0;
}

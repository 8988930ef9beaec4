// SPDX-License-Identifier: MIT
// Any bytes, dumped in any base by the dump engine, in any form a user may hold the dump
// (banner or none, LF or CR LF, BASE given or told): the reader must give back exactly those
// bytes. The first input byte picks the form; the rest are the bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "in_memory.h"
#include "reference_dump.h"

namespace {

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
  restore_result result;
  const std::string restored = restore_in_memory(text, request, result);
  if (result.status == restore_status::refused && !base_given && bytes.size() <= 16 &&
      (base == 8 || base == 10) && std::strstr(result.fault.text, "give its BASE") != nullptr) {
    return 0;  // one line that reads as octal and as decimal: only BASE can tell
  }
  if (result.status != restore_status::restored) {
    fail("refused", result);
  }
  // A told base may be another one that reads the dump alike (the empty dump, bytes 0 to 7).
  if (restored != bytes || (base_given && result.base != base) || result.crlf != crlf ||
      result.has_banner != with_banner) {
    fail("restored other bytes", result);
  }
  return 0;
}

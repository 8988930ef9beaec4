// SPDX-License-Identifier: MIT
// Any text as a dump: the reader must never crash or hang, and it may only accept a dump
// that is exactly what vexlorn writes for the bytes it gives back; its fast path, in the
// form picked, must give what the careful path alone gives. The first input byte picks
// BASE (told, 2, 8, 10 or 16), whether the reading is cells-only, and the fast path's form
// (vector, portable or wide); the rest is the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "in_memory.h"
#include "line_forms.h"
#include "reference_dump.h"

namespace {

// The banner lines that a restored dump began with: the reader's word is not taken for it.
bool is_banner(const std::string& first, const std::string& second) {
  const std::string name = "vexlorn";
  const std::string tail = " - prints a file as its bytes in base 2, 8, 10 or 16";
  if (first.compare(0, name.size(), name) != 0 || first.size() < name.size() + tail.size() ||
      first.compare(first.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  const std::string version = first.substr(name.size(), first.size() - name.size() - tail.size());
  if (!version.empty() &&
      (version[0] != ' ' || version.size() == 1 || version.find(' ', 1) != std::string::npos)) {
    return false;
  }
  return second == "Written by the vexlorn developers";
}

// The text up to and including the nth line end (n from 1), or npos.
std::size_t end_of_line(const std::string& text, int n) {
  std::size_t at = 0;
  for (int i = 0; i < n; ++i) {
    at = text.find('\n', at);
    if (at == std::string::npos) {
      return at;
    }
    ++at;
  }
  return at;
}

// The text as a Windows tool may have saved it, back as vexlorn wrote it: without a UTF-8
// byte-order mark, UTF-16LE as its ASCII, without a final Ctrl-Z. Units outside ASCII
// become a byte that no dump holds.
std::string as_written(const std::string& text) {
  std::string plain = text;
  if (plain.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    plain = plain.substr(3);
  } else if (plain.compare(0, 2, "\xFF\xFE") == 0) {
    plain.clear();
    for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
      plain += text[i + 1] == 0 ? text[i] : '\xFF';
    }
    if (text.size() % 2 != 0) {  // a byte alone at the end: Ctrl-Z, or no dump at all
      plain += text.back() == '\x1A' ? '\x1A' : '\xFF';
    }
  }
  if (!plain.empty() && plain.back() == '\x1A') {
    plain.pop_back();
  }
  return plain;
}

// A fault's text without the note that names the bases a given BASE is not.
std::string without_base_note(const std::string& text) {
  const std::size_t note = text.rfind(" (it reads as base ");
  if (note != std::string::npos && text.back() == ')') {
    return text.substr(0, note);
  }
  return text;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

bool same_result(const restore_result& a, const restore_result& b) {
  return a.status == b.status && a.base == b.base && a.crlf == b.crlf &&
         a.has_banner == b.has_banner && a.fault.line == b.fault.line &&
         a.fault.column == b.fault.column && std::string(a.fault.text) == b.fault.text &&
         a.disagreement.lines == b.disagreement.lines &&
         a.disagreement.first_line == b.disagreement.first_line &&
         a.disagreement.first_column == b.disagreement.first_column;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const int bases[] = {0, 2, 8, 10, 16, 16, 8, 2};
  restore_request request;
  request.base = bases[data[0] & 7];
  request.cells_only = (data[0] & 8) != 0 && request.base != 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  restore_result result;
  using reader::line_form;
  const line_form forms[] = {line_form::vector, line_form::portable, line_form::wide,
                             line_form::wide};
  reader::set_line_form(forms[data[0] >> 4 & 3]);
  const std::string restored = restore_in_memory(text, request, result);
  reader::set_line_form(reader::line_form::careful);
  restore_result careful;
  const std::string carefully_restored = restore_in_memory(text, request, careful);
  reader::set_line_form(reader::best_line_form());
  if (!same_result(result, careful) || restored != carefully_restored) {
    fail("the fast path and the careful path disagree");
  }

  if (result.status == restore_status::refused) {
    if (result.fault.line == 0 || result.fault.column == 0 || result.fault.text[0] == '\0') {
      fail("a refusal without its place");
    }
    // A base the reader told from the layout places the fault as that BASE given does.
    if (request.base == 0 && result.base != 0) {
      restore_request given = request;
      given.base = result.base;
      restore_result with_base;
      restore_in_memory(text, given, with_base);
      if (with_base.fault.line != result.fault.line ||
          with_base.fault.column != result.fault.column ||
          without_base_note(with_base.fault.text) != result.fault.text) {
        fail("a fault placed otherwise with its BASE given");
      }
    }
    return 0;
  }
  if (result.status != restore_status::restored) {
    fail("neither restored nor refused");
  }
  if (request.cells_only) {
    return 0;
  }
  // What vexlorn writes for the bytes, in the form the text has.
  std::string expected;
  const std::string written = as_written(text);
  std::string plain = result.crlf ? std::string() : written;
  if (result.crlf) {
    for (std::size_t i = 0; i < written.size(); ++i) {
      if (!(written[i] == '\r' && i + 1 < written.size() && written[i + 1] == '\n')) {
        plain += written[i];
      }
    }
  }
  if (result.has_banner) {
    const std::size_t first = end_of_line(plain, 1);
    const std::size_t second = end_of_line(plain, 2);
    if (second == std::string::npos ||
        !is_banner(plain.substr(0, first - 1), plain.substr(first, second - first - 1))) {
      fail("accepted a banner that vexlorn does not write");
    }
    expected = plain.substr(0, second);
  }
  expected += reference_dump(restored, result.base);
  if ((result.crlf ? with_crlf(expected) : expected) != as_written(text)) {
    fail("accepted a dump that is not what vexlorn writes for its bytes");
  }
  return 0;
}

// SPDX-License-Identifier: MIT
// Messages that carry a file name, on Windows: a console is given UTF-16, so that any name
// and any reason shows as it is; a file or a pipe is given the ANSI code page, as narrow
// programs write.
#pragma once

#include <cstdio>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>

// The longest name a Windows command line can carry, in UTF-16 units.
constexpr int longest_windows_name = 32768;
// Room for the ASCII text around the name.
constexpr int longest_message_text = 1024;

// The text around a name is UTF-8: the programs' own words are ASCII, and the reasons that
// Windows gives come in any script.
// Copies UTF-8 text into line from length on, as far as it fits before the line end.
inline DWORD append_utf8(const char* text, wchar_t* line, DWORD length, DWORD capacity) {
  if (*text == '\0' || length >= capacity) {
    return length;
  }
  const int made =
      MultiByteToWideChar(CP_UTF8, 0, text, -1, line + length, static_cast<int>(capacity - length));
  return made > 0 ? length + static_cast<DWORD>(made) - 1 : length;  // without its end
}

// The whole line goes to the console in one write, after whatever is still buffered.
// Returns false when the console refused it.
inline bool write_console_message(const char* before, const wchar_t* name, const char* after,
                                  std::FILE* out) {
  static wchar_t line[longest_message_text + longest_windows_name + 2];
  constexpr DWORD capacity = sizeof line / sizeof line[0] - 2;  // the line end always fits
  DWORD length = append_utf8(before, line, 0, capacity);
  for (const wchar_t* c = name; *c != L'\0' && length < capacity; ++c) {
    line[length++] = *c;
  }
  length = append_utf8(after, line, length, capacity);
  line[length++] = L'\r';
  line[length++] = L'\n';
  std::fflush(out);
  DWORD written = 0;
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
  return WriteConsoleW(handle, line, length, &written, nullptr) != 0 && written == length;
}

// The name as a narrow argument vector would have carried it: the same bytes for every
// name that fits the ANSI code page, the closest it can hold (a best fit, else "?") for
// the others. The result lives until the next call.
inline const char* ansi_name_of(const wchar_t* name) {
  static char ansi_name[3 * longest_windows_name];
  if (WideCharToMultiByte(CP_ACP, 0, name, -1, ansi_name, sizeof ansi_name, nullptr, nullptr) ==
      0) {
    ansi_name[0] = '\0';
  }
  return ansi_name;
}

// UTF-8 text in the ANSI code page, as ansi_name_of gives a name.
inline void write_as_ansi(const char* utf8, std::FILE* out) {
  static wchar_t wide[longest_message_text];
  if (MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, longest_message_text) == 0) {
    std::fputs(utf8, out);
    return;
  }
  std::fputs(ansi_name_of(wide), out);
}

inline void write_ansi_message(const char* before, const wchar_t* name, const char* after,
                               std::FILE* out) {
  write_as_ansi(before, out);
  std::fputs(ansi_name_of(name), out);
  write_as_ansi(after, out);
  std::fputc('\n', out);
}

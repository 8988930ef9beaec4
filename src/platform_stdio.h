// SPDX-License-Identifier: MIT
// The few stream operations whose fast or correct form differs between POSIX and Windows.
// Everything else in the program is plain standard C++.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cwchar>

// Where the C library's FILE is known, fields are written straight into its buffer;
// VEXLORN_PORTABLE_STDIO turns that off and leaves only standard calls. The Windows form is
// the old msvcrt FILE that mingw-w64 links by default; UCRT and MSVC keep theirs private.
#if !defined(VEXLORN_PORTABLE_STDIO)
#if defined(__GLIBC__)
#define VEXLORN_GLIBC_BUFFER 1
#elif defined(__MINGW32__) && !defined(_UCRT)
#define VEXLORN_MSVCRT_BUFFER 1
#endif
#endif

// Inlining hints for the per-byte path; other compilers get plain functions.
#if defined(__GNUC__)
#define VEXLORN_ALWAYS_INLINE [[gnu::always_inline]] inline
#define VEXLORN_NOINLINE [[gnu::noinline]]
#elif defined(_MSC_VER)
#define VEXLORN_ALWAYS_INLINE __forceinline
#define VEXLORN_NOINLINE __declspec(noinline)
#else
#define VEXLORN_ALWAYS_INLINE inline
#define VEXLORN_NOINLINE
#endif

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

// The characters of a file name as the platform hands it over: Windows gives every name in
// UTF-16, whatever the ANSI code page can hold; POSIX gives bytes.
#if defined(_WIN32)
using path_char = wchar_t;
#else
using path_char = char;
#endif

// The program is single-threaded, so the per-call stream lock of getc and putc is pure cost.
inline int read_byte(std::FILE* stream) {
#if defined(_WIN32)
  return _getc_nolock(stream);
#elif defined(__GLIBC__) || defined(_POSIX_VERSION)
  return getc_unlocked(stream);
#else
  return std::getc(stream);
#endif
}

inline void write_char(char c, std::FILE* stream) {
#if defined(_WIN32)
  _putc_nolock(c, stream);
#elif defined(__GLIBC__) || defined(_POSIX_VERSION)
  putc_unlocked(c, stream);
#else
  std::putc(c, stream);
#endif
}

// Tells the compiler that the condition is almost always true, so that the common path of a
// per-byte branch falls straight through.
inline bool usually(bool condition) {
#if defined(__GNUC__)
  return __builtin_expect(condition ? 1L : 0L, 1L) != 0;
#else
  return condition;
#endif
}

// Direct writes into the stream's buffer, the way the C library's own putc macro writes one
// character: a field then costs one bounds check instead of one per character. has_room
// says whether `needed` more characters fit now; it is always false on a line-buffered
// terminal (whose buffer the library keeps full, so every write flushes as usual) and
// wherever the C library keeps its FILE private. The caller then writes char by char.
inline bool has_room(std::FILE* stream, unsigned needed) {
#if defined(VEXLORN_GLIBC_BUFFER)
  // As integers: the cursor plus needed may point past the buffer, which pointers may not.
  return usually(reinterpret_cast<std::uintptr_t>(stream->_IO_write_ptr) + needed <=
                 reinterpret_cast<std::uintptr_t>(stream->_IO_write_end));
#elif defined(VEXLORN_MSVCRT_BUFFER)
  return usually(stream->_cnt >= static_cast<int>(needed));
#else
  (void)stream;
  (void)needed;
  return false;
#endif
}

// Where the next character goes; only valid after has_room said yes.
inline char* output_cursor(std::FILE* stream) {
#if defined(VEXLORN_GLIBC_BUFFER)
  return stream->_IO_write_ptr;
#elif defined(VEXLORN_MSVCRT_BUFFER)
  return stream->_ptr;
#else
  (void)stream;
  return nullptr;
#endif
}

// Hands what was written at the cursor, up to end, to the stream.
inline void commit_output(std::FILE* stream, char* end) {
#if defined(VEXLORN_GLIBC_BUFFER)
  stream->_IO_write_ptr = end;
#elif defined(VEXLORN_MSVCRT_BUFFER)
  stream->_cnt -= static_cast<int>(end - stream->_ptr);
  stream->_ptr = end;
#else
  (void)stream;
  (void)end;
#endif
}

inline bool stream_failed(std::FILE* stream) {
#if defined(__GLIBC__)
  return ferror_unlocked(stream) != 0;
#else
  return std::ferror(stream) != 0;
#endif
}

// True when the stream is a terminal that a person watches, so that lines must show as they
// complete. On Windows the NUL device passes _isatty, so only a real console counts there.
inline bool is_console(std::FILE* stream) {
#if defined(_WIN32)
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

// POSIX line buffering delivers a terminal's text at each newline. On Windows _IOLBF is the
// same as _IOFBF, so a console gets a small full buffer and the program delivers each line
// end itself.
#if defined(_WIN32)
constexpr bool console_buffers_lines = false;
#else
constexpr bool console_buffers_lines = true;
#endif

// Opens a file for reading its raw bytes.
inline std::FILE* open_binary_input(const path_char* name) {
#if defined(_WIN32)
  return _wfopen(name, L"rb");
#else
  return std::fopen(name, "rb");
#endif
}

// fopen succeeds on a directory on POSIX systems; its reads then fail.
inline bool is_directory(std::FILE* stream) {
#if defined(_WIN32)
  struct _stat64 info {};
  return _fstat64(_fileno(stream), &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFDIR;
#else
  struct stat info {};
  return fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode);
#endif
}

#if defined(_WIN32)

// The longest name a Windows command line can carry, in UTF-16 units.
constexpr int longest_windows_name = 32768;

// A console shows any character: the whole line goes to it in UTF-16, in one write, after
// whatever is still buffered. Returns false when the console refused it.
inline bool write_console_line(const char* message, const wchar_t* name, std::FILE* out) {
  static wchar_t line[64 + longest_windows_name];
  DWORD length = 0;
  for (const char* c = message; *c != '\0'; ++c) {
    line[length++] = static_cast<unsigned char>(*c);  // the messages are ASCII
  }
  for (const wchar_t* c = name; *c != L'\0' && length < sizeof line / sizeof line[0] - 2; ++c) {
    line[length++] = *c;
  }
  line[length++] = L'\r';
  line[length++] = L'\n';
  std::fflush(out);
  DWORD written = 0;
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
  return WriteConsoleW(handle, line, length, &written, nullptr) != 0 && written == length;
}

// A file or a pipe gets the name in the ANSI code page, as a narrow argument vector would
// have carried it: the same bytes for every name that fits, the closest the code page can
// hold (a best fit, else "?") for the others.
inline void write_ansi_line(const char* message, const wchar_t* name, std::FILE* out) {
  static char ansi_name[3 * longest_windows_name];
  if (WideCharToMultiByte(CP_ACP, 0, name, -1, ansi_name, sizeof ansi_name, nullptr, nullptr) ==
      0) {
    ansi_name[0] = '\0';
  }
  std::fputs(message, out);
  std::fputs(ansi_name, out);
  std::fputc('\n', out);
}

#endif

// Writes message, then the file name as data (never as a format), then a line end. Returns
// false when a console refused the line; failures of a buffered stream show in its error
// flag instead.
inline bool write_name_line(const char* message, const path_char* name, std::FILE* out) {
#if defined(_WIN32)
  if (is_console(out)) {
    return write_console_line(message, name, out);
  }
  write_ansi_line(message, name, out);
#else
  std::fputs(message, out);
  std::fputs(name, out);
  std::fputc('\n', out);
#endif
  return true;
}

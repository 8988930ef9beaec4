// SPDX-License-Identifier: MIT
// The few stream operations whose fast or correct form differs between POSIX and Windows.
// Everything else in the program is plain standard C++.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cwchar>

// Where the C library's FILE is known, fields are written straight into its buffer and the
// input buffer's refills are seen; VEXLORN_PORTABLE_STDIO turns that off and leaves only
// standard calls. The Windows form is the old msvcrt FILE that mingw-w64 links by default;
// UCRT and MSVC keep theirs private.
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
#define VEXLORN_COLD [[gnu::cold, gnu::noinline]]
#elif defined(_MSC_VER)
#define VEXLORN_ALWAYS_INLINE __forceinline
#define VEXLORN_NOINLINE __declspec(noinline)
#define VEXLORN_COLD __declspec(noinline)
#else
#define VEXLORN_ALWAYS_INLINE inline
#define VEXLORN_NOINLINE
#define VEXLORN_COLD
#endif

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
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

// Windows programs take /? for their help as well.
#if defined(_WIN32)
constexpr bool accepts_slash_help = true;
#else
constexpr bool accepts_slash_help = false;
#endif

// A string literal of path_char.
#if defined(_WIN32)
#define VEXLORN_PATH_TEXT(text) L##text
#else
#define VEXLORN_PATH_TEXT(text) text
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

// Whether the next read can be told apart from a refill, which may wait for the source.
#if defined(VEXLORN_GLIBC_BUFFER) || defined(VEXLORN_MSVCRT_BUFFER)
constexpr bool sees_input_refills = true;
#else
constexpr bool sees_input_refills = false;
#endif

// Whether the stream's buffer still holds a byte, so that reading it cannot wait. Always
// false where the FILE is private; read_byte then does every read.
inline bool has_buffered_input(std::FILE* stream) {
#if defined(VEXLORN_GLIBC_BUFFER)
  return stream->_IO_read_ptr < stream->_IO_read_end;
#elif defined(VEXLORN_MSVCRT_BUFFER)
  return stream->_cnt > 0;
#else
  (void)stream;
  return false;
#endif
}

// The next byte from the buffer, as the library's own getc takes it; only valid after
// has_buffered_input said yes.
inline int take_buffered_byte(std::FILE* stream) {
#if defined(VEXLORN_GLIBC_BUFFER)
  return *reinterpret_cast<unsigned char*>(stream->_IO_read_ptr++);
#elif defined(VEXLORN_MSVCRT_BUFFER)
  --stream->_cnt;
  return *reinterpret_cast<unsigned char*>(stream->_ptr++);
#else
  return read_byte(stream);
#endif
}

// Direct writes into the stream's buffer, the way the C library's own putc macro writes one
// character: a field then costs one bounds check instead of one per character. has_room
// says whether `needed` more characters fit now; it is always false wherever the C library
// keeps its FILE private, and the caller then writes char by char.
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

// Finishes an output stream, the one way every output of both programs ends: delivers what
// it holds, checks that none of its writes failed, closes it. False if any step failed.
inline bool finish_output_stream(std::FILE* stream) {
  const bool delivered = std::fflush(stream) == 0 && !stream_failed(stream);
  return std::fclose(stream) == 0 && delivered;
}

// Whether the input ended by a failed read rather than at its end. A Windows named pipe
// whose server disconnects after sending everything fails the next read with
// ERROR_PIPE_NOT_CONNECTED, where a closed one reports its end: both are the end of the
// data. The runtime keeps the failed read's system error in _doserrno.
inline bool input_failed(std::FILE* stream) {
#if defined(_WIN32)
  return stream_failed(stream) && _doserrno != ERROR_PIPE_NOT_CONNECTED;
#else
  return stream_failed(stream);
#endif
}

// True when the stream is a terminal that a person watches. On Windows the NUL device
// passes _isatty, so only a real console counts there.
inline bool is_console(std::FILE* stream) {
#if defined(_WIN32)
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

// Standard input or output carries raw bytes where the platform would translate text.
inline void set_binary_mode(std::FILE* stream) {
#if defined(_WIN32)
  _setmode(_fileno(stream), _O_BINARY);
#else
  (void)stream;
#endif
}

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
#include "windows/name_messages.h"
#endif

// Writes before, then the file name as data (never as a format), then after and a line end.
// Returns false when a console refused the line; failures of a buffered stream show in its
// error flag instead.
inline bool write_name_line(const char* before, const path_char* name, const char* after,
                            std::FILE* out) {
#if defined(_WIN32)
  if (is_console(out)) {
    return write_console_message(before, name, after, out);
  }
  write_ansi_message(before, name, after, out);
#else
  std::fputs(before, out);
  std::fputs(name, out);
  std::fputs(after, out);
  std::fputc('\n', out);
#endif
  return true;
}

// The few stream operations whose fast or correct form differs between POSIX and Windows.
// Everything else in the program is plain standard C++.
#pragma once

#include <cstdint>
#include <cstdio>

// Where the C library's FILE is known, fields are written straight into its buffer;
// VEXLORN_PORTABLE_STDIO turns that off and leaves only standard calls.
#if !defined(VEXLORN_PORTABLE_STDIO)
#if defined(__GLIBC__)
#define VEXLORN_GLIBC_BUFFER 1
#elif defined(_WIN32) && !defined(_UCRT)
#define VEXLORN_MSVCRT_BUFFER 1
#endif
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

// The program is single-threaded, so the per-call stream lock of getc and putc is pure cost.
inline int read_byte(std::FILE* stream) {
#if defined(_WIN32)
  return _getc_nolock(stream);
#else
  return getc_unlocked(stream);
#endif
}

inline void write_char(char c, std::FILE* stream) {
#if defined(_WIN32)
  _putc_nolock(c, stream);
#else
  putc_unlocked(c, stream);
#endif
}

// Tells the compiler that the condition is almost always true, so that the common path of a
// per-byte branch falls straight through.
inline bool usually(bool condition) {
  return __builtin_expect(condition ? 1L : 0L, 1L) != 0;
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
#if defined(_WIN32)
  return std::ferror(stream) != 0;
#else
  return ferror_unlocked(stream) != 0;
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

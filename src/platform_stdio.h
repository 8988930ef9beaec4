// The few stream operations whose fast or correct form differs between POSIX and Windows.
// Everything else in the program is plain standard C++.
#pragma once

#include <cstdio>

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

// SPDX-License-Identifier: MIT
// What every program needs of the platform: file names and arguments as the system gives
// them, opening, consoles and their colour, messages that carry a name, and the one way an
// output stream is finished.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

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

// The descriptor under an open stream, which the engine reads with the plain system read.
inline int descriptor_of(std::FILE* stream) {
#if defined(_WIN32)
  return _fileno(stream);
#else
  return fileno(stream);
#endif
}

// Reads what the descriptor has, up to room bytes: their count, 0 at the end, -1 when the
// read failed. A Windows named pipe whose server disconnects after sending everything
// fails the next read with ERROR_PIPE_NOT_CONNECTED, where a closed one reports its end:
// both are the end of the data. The runtime keeps the failed read's system error in
// _doserrno.
inline long read_some(int descriptor, unsigned char* into, std::size_t room) {
#if defined(_WIN32)
  const int got =
      _read(descriptor, into, static_cast<unsigned>(room < 0x40000000 ? room : 0x40000000));
  return got < 0 && _doserrno == ERROR_PIPE_NOT_CONNECTED ? 0 : got;
#else
  for (;;) {
    const ssize_t got = read(descriptor, into, room);
    if (got >= 0 || errno != EINTR) {
      return static_cast<long>(got);
    }
  }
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

// A failed call's error: errno, and on Windows the system's own code, which says more of a
// full disk or a file that another program holds than errno does.
struct failure {
  int error;
  unsigned long system;
};

#if defined(_WIN32)
// Windows' own words for the error, in the user's language, as UTF-8 (what the messages
// carry), without the line end and full stop that end them.
inline void windows_reason(DWORD code, char* reason, std::size_t size) {
  wchar_t text[300];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof text / sizeof text[0], nullptr);
  while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r' ||
                        text[length - 1] == L' ' || text[length - 1] == L'.')) {
    text[--length] = L'\0';
  }
  if (length == 0 || WideCharToMultiByte(CP_UTF8, 0, text, -1, reason, static_cast<int>(size),
                                         nullptr, nullptr) == 0) {
    std::snprintf(reason, size, "Windows error %lu", static_cast<unsigned long>(code));
  }
}
#endif

// The failure that errno and the system's code hold now, right after the failed call.
inline failure failure_now() {
#if defined(_WIN32)
  return {errno, _doserrno};
#else
  return {errno, 0};
#endif
}

// Why the call failed, as a message says it: errno's words, but Windows' own (in the user's
// language) for a full disk and for a file in use, which errno blurs into "no space" and
// "permission denied". The text lives until the next call.
inline const char* reason_of(const failure& failed) {
#if defined(_WIN32)
  const unsigned long code = failed.system;
  const bool full =
      failed.error == ENOSPC && (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL);
  const bool in_use =
      failed.error == EACCES && (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION);
  if (full || in_use) {
    static char reason[400];
    windows_reason(code, reason, sizeof reason);
    return reason;
  }
#endif
  return std::strerror(failed.error);
}

inline const char* failure_reason() {
  return reason_of(failure_now());
}

// Writes all count bytes to a stream that takes them raw; false when it refused them. On
// Windows a file or a pipe is written with WriteFile itself: the runtime's write loses
// Windows' reason for a failure (a full disk comes out as an invalid argument), which
// failure_now() then has.
inline bool write_raw(std::FILE* stream, const char* text, std::size_t count) {
#if defined(_WIN32)
  if (!is_console(stream)) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    while (count > 0) {
      DWORD wrote = 0;
      const auto piece = static_cast<DWORD>(count < 0x40000000 ? count : 0x40000000);
      if (WriteFile(handle, text, piece, &wrote, nullptr) == 0 || wrote == 0) {
        const DWORD code = wrote == 0 && GetLastError() == 0 ? ERROR_DISK_FULL : GetLastError();
        _doserrno = code;
        errno = code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL ? ENOSPC : EIO;
        return false;
      }
      text += wrote;
      count -= wrote;
    }
    return true;
  }
#endif
  return std::fwrite(text, 1, count, stream) == count && !stream_failed(stream);
}

// Lets the stream show colour sequences: a Windows console takes them once asked to; a
// terminal elsewhere takes them as it is.
inline void enable_colour(std::FILE* stream) {
#if defined(_WIN32)
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0) {
    SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
#else
  (void)stream;
#endif
}

// An argument's bytes as UTF-8, into `into` (up to room bytes): Windows hands arguments
// over in UTF-16, POSIX as the bytes typed. Their count, or -1 where they do not fit.
inline long utf8_of_argument(const path_char* argument, unsigned char* into, std::size_t room) {
#if defined(_WIN32)
  const int length = WideCharToMultiByte(CP_UTF8, 0, argument, -1, reinterpret_cast<char*>(into),
                                         static_cast<int>(room), nullptr, nullptr);
  return length > 0 ? length - 1 : -1;
#else
  const std::size_t length = std::strlen(argument);
  if (length > room) {
    return -1;
  }
  for (std::size_t i = 0; i < length; ++i) {
    into[i] = static_cast<unsigned char>(argument[i]);
  }
  return static_cast<long>(length);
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

// Standard output made to take the engine's text as it is: on Windows, where text lines end
// with CR LF, the engine writes them so and standard output goes to binary mode, but for a
// console, whose own writer takes text. Returns the line end the engine writes.
inline const char* start_raw_output(std::FILE* stream) {
#if defined(_WIN32)
  std::fflush(stream);
  if (is_console(stream)) {
    return "\n";
  }
  _setmode(_fileno(stream), _O_BINARY);
  return "\r\n";
#else
  (void)stream;
  return "\n";
#endif
}

// Back to text mode for the messages that may follow a dump.
inline void end_raw_output(std::FILE* stream) {
#if defined(_WIN32)
  std::fflush(stream);
  if (!is_console(stream)) {
    _setmode(_fileno(stream), _O_TEXT);
  }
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

// The size of the open file where the system knows it before the file is read: a regular
// file's, or a block device's. False for a pipe, a terminal or a character device, whose
// bytes are known only as they are read.
inline bool known_size(int descriptor, std::uint64_t& size) {
#if defined(_WIN32)
  struct _stat64 info {};
  if (_fstat64(descriptor, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
    return false;
  }
  size = static_cast<std::uint64_t>(info.st_size);
  return true;
#else
  struct stat info {};
  if (fstat(descriptor, &info) != 0) {
    return false;
  }
  if (S_ISREG(info.st_mode)) {
    size = static_cast<std::uint64_t>(info.st_size);
    return true;
  }
  // A block device's size is where its end is; the start is where its reading begins.
  const off_t end = S_ISBLK(info.st_mode) ? lseek(descriptor, 0, SEEK_END) : -1;
  if (end < 0 || lseek(descriptor, 0, SEEK_SET) != 0) {
    return false;
  }
  size = static_cast<std::uint64_t>(end);
  return true;
#endif
}

// Moves the descriptor's reading or writing place to offset. False where it cannot seek.
inline bool seek_to(int descriptor, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
    errno = EINVAL;
    return false;
  }
#if defined(_WIN32)
  return _lseeki64(descriptor, static_cast<__int64>(offset), SEEK_SET) >= 0;
#else
  return lseek(descriptor, static_cast<off_t>(offset), SEEK_SET) >= 0;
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

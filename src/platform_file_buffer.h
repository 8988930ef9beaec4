// SPDX-License-Identifier: MIT
// What only vexlorn's engine needs of the C library's FILE: the direct writes into standard
// output's buffer, the test for a refill of the input's, and unlocked single characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "compiler_hints.h"
#include "platform_stdio.h"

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

// How many bytes the stream's buffer still holds; 0 where the FILE is private.
inline std::size_t buffered_input_count(std::FILE* stream) {
#if defined(VEXLORN_GLIBC_BUFFER)
  return static_cast<std::size_t>(stream->_IO_read_end - stream->_IO_read_ptr);
#elif defined(VEXLORN_MSVCRT_BUFFER)
  return stream->_cnt > 0 ? static_cast<std::size_t>(stream->_cnt) : 0;
#else
  (void)stream;
  return 0;
#endif
}

// Takes count bytes straight from the buffer and returns where they are; only valid when
// buffered_input_count said at least count.
inline const unsigned char* take_buffered_bytes(std::FILE* stream, std::size_t count) {
#if defined(VEXLORN_GLIBC_BUFFER)
  const char* bytes = stream->_IO_read_ptr;
  stream->_IO_read_ptr += count;
#elif defined(VEXLORN_MSVCRT_BUFFER)
  const char* bytes = stream->_ptr;
  stream->_ptr += count;
  stream->_cnt -= static_cast<int>(count);
#else
  (void)stream;
  (void)count;
  const char* bytes = nullptr;
#endif
  return reinterpret_cast<const unsigned char*>(bytes);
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
  return is_likely(reinterpret_cast<std::uintptr_t>(stream->_IO_write_ptr) + needed <=
                   reinterpret_cast<std::uintptr_t>(stream->_IO_write_end));
#elif defined(VEXLORN_MSVCRT_BUFFER)
  return is_likely(stream->_cnt >= static_cast<int>(needed));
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

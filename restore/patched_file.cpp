// SPDX-License-Identifier: MIT
// The file that --patch changes in place, on POSIX systems and on Windows.
#include "patched_file.h"

#include <fcntl.h>
#include <cerrno>

#if defined(_WIN32)
#include <share.h>
#endif

namespace {

#if defined(_WIN32)
// On Windows only a regular file passes. Names such as NUL may open without error, so the mode is
// what turns them away; a failed query counts as unpatchable too.
bool is_patchable(int descriptor) {
  struct _stat64 info {};
  return _fstat64(descriptor, &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG;
}
#else
// Block devices pass here as well as regular files; directories, FIFOs and character devices do
// not.
bool is_patchable(int descriptor) {
  struct stat info {};
  return fstat(descriptor, &info) == 0 && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode));
}
#endif

}  // namespace

int open_patched_file(const path_char* name, std::uint64_t& size) {
#if defined(_WIN32)
  int descriptor = -1;
  // With neither _O_CREAT nor _O_TRUNC, a missing name fails and an existing file keeps its bytes.
  if (_wsopen_s(&descriptor, name, _O_RDWR | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                _S_IREAD | _S_IWRITE) != 0) {
    return -1;
  }
#else
  // Never created, never truncated; a FIFO's open does not wait for a writer.
  const int descriptor = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) {
    return -1;
  }
#endif
  // The kind is checked before the size is asked for. Either failure closes the descriptor, since
  // the caller gets only a negative value and has nothing to close.
  if (!is_patchable(descriptor) || !known_size(descriptor, size)) {
#if defined(_WIN32)
    _close(descriptor);
#else
    close(descriptor);
#endif
    return not_patchable;
  }
  return descriptor;
}

// Windows seeks once and lets each _write move the position on; POSIX passes the offset to every
// pwrite and leaves the descriptor's position alone.
bool write_patch_bytes(int descriptor, std::uint64_t offset, const unsigned char* bytes,
                       std::size_t count) {
#if defined(_WIN32)
  if (!seek_to(descriptor, offset)) {
    return false;
  }
  while (count > 0) {
    const int wrote = _write(descriptor, bytes, static_cast<unsigned>(count));
    if (wrote <= 0) {
      // A write of zero bytes sets no errno, so the disk is reported as full; going on could loop
      // forever.
      errno = wrote == 0 ? ENOSPC : errno;
      return false;
    }
    bytes += wrote;
    count -= static_cast<std::size_t>(wrote);
  }
#else
  while (count > 0) {
    // A short write is continued: if 4 of 10 bytes at offset 100 are taken, the next call writes 6
    // at 104.
    const ssize_t wrote = pwrite(descriptor, bytes, count, static_cast<off_t>(offset));
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      errno = wrote == 0 ? ENOSPC : errno;
      return false;
    }
    bytes += wrote;
    count -= static_cast<std::size_t>(wrote);
    offset += static_cast<std::uint64_t>(wrote);
  }
#endif
  return true;
}

bool sync_and_close(int descriptor) {
#if defined(_WIN32)
  const bool synced = _commit(descriptor) == 0;
  // Closing can overwrite errno, so the sync's error is kept and put back below. The descriptor is
  // closed even when the sync failed.
  const int error = errno;
  const bool closed = _close(descriptor) == 0;
#else
  const bool synced = fsync(descriptor) == 0;
  const int error = errno;
  const bool closed = close(descriptor) == 0;
#endif
  if (!synced) {
    errno = error;
  }
  return synced && closed;
}

// Compares the identity of the open files, not their names, so two hard links to one file match. A
// failed query gives false.
bool is_same_file(std::FILE* stream, int descriptor) {
#if defined(_WIN32)
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  const auto handle_of = [](int d) { return reinterpret_cast<HANDLE>(_get_osfhandle(d)); };
  return GetFileInformationByHandle(handle_of(_fileno(stream)), &a) != 0 &&
         GetFileInformationByHandle(handle_of(descriptor), &b) != 0 &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
#else
  struct stat a {};
  struct stat b {};
  return fstat(fileno(stream), &a) == 0 && fstat(descriptor, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
#endif
}

namespace {

// An anonymous file in the user's temporary folder, removed when it is closed.
std::FILE* open_temporary() {
#if defined(_WIN32)
  // The runtime's tmpfile makes its file in the drive's root, where a user may not write.
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  // A length above MAX_PATH means the folder did not fit. The 0 makes GetTempFileNameW create the
  // file, which reserves its name.
  if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"vxp", 0, name) == 0) {
    errno = EACCES;
    return nullptr;
  }
  std::FILE* file = _wfopen(name, L"w+bD");
  if (file == nullptr) {
    // The D mode deletes the file on closing, but only once it is open; after a failed open it
    // must be removed by name.
    DeleteFileW(name);
  }
  return file;
#else
  return std::tmpfile();
#endif
}

}  // namespace

std::FILE* copy_to_temporary(std::FILE* source) {
  std::FILE* copy = open_temporary();
  if (copy == nullptr) {
    return nullptr;
  }
  // Static to keep 64 KiB off the stack, so two calls must not run at once.
  static unsigned char chunk[1 << 16];
  for (;;) {
    const long got = read_some(descriptor_of(source), chunk, sizeof chunk);
    if (got < 0 || (got > 0 && std::fwrite(chunk, 1, static_cast<std::size_t>(got), copy) !=
                                   static_cast<std::size_t>(got))) {
      const int error = errno;
      std::fclose(copy);
      errno = error;
      return nullptr;
    }
    if (got == 0) {
      break;
    }
  }
  // Flushing brings out late write errors while they can still be reported; the seek lets the
  // caller read from the first byte.
  if (std::fflush(copy) != 0 || std::fseek(copy, 0, SEEK_SET) != 0) {
    const int error = errno;
    std::fclose(copy);
    errno = error;
    return nullptr;
  }
  return copy;
}

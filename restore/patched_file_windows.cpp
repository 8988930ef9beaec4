// SPDX-License-Identifier: MIT
// The file that --patch changes in place, on Windows: opened through the C runtime's
// wide calls, committed with _commit; and the temporary file a piped fragment is kept in.
#include "patched_file.h"

#include <fcntl.h>
#include <share.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Asks about the open descriptor rather than the name, so the answer holds for the very file that
// will be written; a failed query counts as not patchable.
bool is_patchable(int descriptor) {
  struct _stat64 info {};
  return _fstat64(descriptor, &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG;
}

}  // namespace

const char* const not_patchable_reason = "it is not a file, whose bytes can be changed in place";

int open_patched_file(const path_char* name, std::uint64_t& size, char* why, std::size_t why_size) {
  // What -o refuses to replace, --patch refuses to change.
  const DWORD attributes = GetFileAttributesW(name);
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing name would pass
  // for a directory. Such a name goes on to the open, whose failure gives the reason.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    std::snprintf(why, why_size, "it is a directory");
    return -1;
  }
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    std::snprintf(why, why_size, "it is read-only");
    return -1;
  }
  int descriptor = -1;
  // Without _O_BINARY the runtime would write each 0x0A byte as two bytes and shift what follows.
  // With no _O_CREAT, a missing file is an error.
  if (_wsopen_s(&descriptor, name, _O_RDWR | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                _S_IREAD | _S_IWRITE) != 0) {
    std::snprintf(why, why_size, "%s", failure_reason());
    return -1;
  }
  if (!is_patchable(descriptor) || !known_size(descriptor, size)) {
    _close(descriptor);
    std::snprintf(why, why_size, "%s", not_patchable_reason);
    return -1;
  }
  return descriptor;
}

bool write_patch_bytes(int descriptor, std::uint64_t offset, const unsigned char* bytes,
                       std::size_t count) {
  // The seek sets the descriptor's one position and each _write advances it, so the loop leaves
  // offset alone. Reads move the same position, which is why both functions seek first.
  if (!seek_to(descriptor, offset)) {
    return false;
  }
  while (count > 0) {
    const int wrote = _write(descriptor, bytes, static_cast<unsigned>(count));
    if (wrote <= 0) {
      // A write of 0 bytes sets no errno of its own, so one is supplied for the caller to report.
      errno = wrote == 0 ? ENOSPC : errno;
      return false;
    }
    bytes += wrote;
    count -= static_cast<std::size_t>(wrote);
  }
  return true;
}

bool read_patched_bytes(int descriptor, std::uint64_t offset, unsigned char* bytes,
                        std::size_t count) {
  if (!seek_to(descriptor, offset)) {
    return false;
  }
  while (count > 0) {
    const int got = _read(descriptor, bytes, static_cast<unsigned>(count));
    if (got <= 0) {
      // 0 means the file ended before count bytes were read, which is a failure here.
      errno = got == 0 ? EIO : errno;
      return false;
    }
    bytes += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

bool sync_and_close(int descriptor) {
  const bool synced = _commit(descriptor) == 0;
  // _close can overwrite errno, so the commit's error is saved and put back; the descriptor is
  // closed either way.
  const int error = errno;
  const bool closed = _close(descriptor) == 0;
  if (!synced) {
    errno = error;
  }
  return synced && closed;
}

bool is_same_file(std::FILE* stream, int descriptor) {
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  const auto handle_of = [](int d) { return reinterpret_cast<HANDLE>(_get_osfhandle(d)); };
  // A file index is unique only within its volume, so the serial number must match too.
  return GetFileInformationByHandle(handle_of(_fileno(stream)), &a) != 0 &&
         GetFileInformationByHandle(handle_of(descriptor), &b) != 0 &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

std::FILE* open_temporary() {
  // The runtime's tmpfile makes its file in the drive's root, where a user may not write.
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  // A length above MAX_PATH means the folder did not fit. With 0 as its number, GetTempFileNameW
  // also creates the file, hence the delete below when opening fails.
  if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"vxp", 0, name) == 0) {
    errno = EACCES;
    return nullptr;
  }
  // D removes the file when it is closed; w+ lets it be read back after writing.
  std::FILE* file = _wfopen(name, L"w+bD");
  if (file == nullptr) {
    DeleteFileW(name);
  }
  return file;
}

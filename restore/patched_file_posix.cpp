// SPDX-License-Identifier: MIT
// The file that --patch changes in place, on POSIX systems: opened without creating or
// truncating it, written with pwrite, synced with fsync; and the temporary file a piped
// fragment is kept in.
#include "patched_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace {

bool is_patchable(int descriptor) {
  struct stat info {};
  return fstat(descriptor, &info) == 0 && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode));
}

}  // namespace

int open_patched_file(const path_char* name, std::uint64_t& size) {
  // Never created, never truncated; a FIFO's open does not wait for a writer.
  const int descriptor = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) {
    return -1;
  }
  if (!is_patchable(descriptor) || !known_size(descriptor, size)) {
    close(descriptor);
    return not_patchable;
  }
  return descriptor;
}

bool write_patch_bytes(int descriptor, std::uint64_t offset, const unsigned char* bytes,
                       std::size_t count) {
  while (count > 0) {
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
  return true;
}

bool sync_and_close(int descriptor) {
  const bool synced = fsync(descriptor) == 0;
  const int error = errno;
  const bool closed = close(descriptor) == 0;
  if (!synced) {
    errno = error;
  }
  return synced && closed;
}

bool is_same_file(std::FILE* stream, int descriptor) {
  struct stat a {};
  struct stat b {};
  return fstat(fileno(stream), &a) == 0 && fstat(descriptor, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

std::FILE* open_temporary() {
  return std::tmpfile();
}

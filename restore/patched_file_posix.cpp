// SPDX-License-Identifier: MIT
// The file that --patch changes in place, on POSIX systems: reached from its folder as -o
// reaches OUTPUT, opened without creating or truncating it, written with pwrite, synced
// with fsync; and the temporary file a fragment is kept in.
#include "patched_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "folder_entry_posix.h"

const char* const not_patchable_reason =
    "it is not a file or a block device, whose bytes can be changed in place";

int open_patched_file(const path_char* name, std::uint64_t& size, char* why, std::size_t why_size) {
  // Reached as -o reaches OUTPUT: a link that another user laid in a sticky folder is not
  // followed, and what the name finally holds is looked at before anything is opened.
  folder_entry place;
  struct stat named {};
  bool missing = false;
  const bool found = take_folder_and_entry(place, AT_FDCWD, name) &&
                     look_up_entry(place, named, missing) && !missing;
  if (!found) {
    std::snprintf(why, why_size, "%s", missing ? std::strerror(ENOENT) : place.why);
  } else if (!S_ISREG(named.st_mode) && !S_ISBLK(named.st_mode)) {
    std::snprintf(why, why_size, "%s", not_patchable_reason);
  }
  int descriptor = -1;
  if (found && *why == '\0') {
    // Never created, never truncated, never through a link laid since the look; a FIFO's
    // open does not wait for a writer.
    descriptor =
        openat(place.folder, place.entry,
               O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | (place.through_proc ? 0 : O_NOFOLLOW));
    struct stat opened {};
    if (descriptor < 0) {
      std::snprintf(why, why_size, "%s", std::strerror(errno));
    } else if (fstat(descriptor, &opened) != 0 || !same_file(opened, named) ||
               !known_size(descriptor, size)) {
      std::snprintf(why, why_size, "it changed while it was opened");
      close(descriptor);
      descriptor = -1;
    }
  }
  if (place.folder >= 0) {
    close(place.folder);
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

bool read_patched_bytes(int descriptor, std::uint64_t offset, unsigned char* bytes,
                        std::size_t count) {
  while (count > 0) {
    const ssize_t got = pread(descriptor, bytes, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      errno = got == 0 ? EIO : errno;
      return false;
    }
    bytes += got;
    count -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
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

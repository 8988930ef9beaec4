// SPDX-License-Identifier: MIT
// Fails system calls of the program it is preloaded into, as VEXLORN_FAULT names them, for
// the failure paths of vexlorn-restore -o that no plain input reaches:
//   fsync         every fsync of a file fails with EIO
//   folder-fsync  the fsync of a folder fails with EIO
//   linkat        linkat fails with EIO
//   renameat      renameat and rename fail with EIO
//   tmpfile       the file system has no unnamed files (O_TMPFILE gives EOPNOTSUPP)
//   short-write   pwrite writes half of what it is asked (at least a byte), as a system
//                 may when interrupted or near a limit
//   rewind-truncates
//                 a stream taken back to its start after it was read (a second reading)
//                 finds the file VEXLORN_FAULT_PATH cut to VEXLORN_FAULT_SIZE bytes, as
//                 another program might cut it in between
// Several are separated by commas.
// Calls that the C library makes inside itself (fwrite's write, fclose's close) cannot be
// reached this way.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Whether name is one of the faults, which are separated by commas.
bool fault_is(const char* name) {
  const char* faults = std::getenv("VEXLORN_FAULT");
  const std::size_t length = std::strlen(name);
  for (const char* at = faults; at != nullptr && *at != '\0';) {
    if (std::strncmp(at, name, length) == 0 && (at[length] == ',' || at[length] == '\0')) {
      return true;
    }
    at = std::strchr(at, ',');
    at = at == nullptr ? nullptr : at + 1;
  }
  return false;
}

// The C library's own function of that name.
template <typename function>
function* real(const char* name) {
  return reinterpret_cast<function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fsync(int fd) {
  struct stat info {};
  const bool is_folder = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  if (fault_is(is_folder ? "folder-fsync" : "fsync")) {
    errno = EIO;
    return -1;
  }
  return real<int(int)>("fsync")(fd);
}

int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
  if (fault_is("linkat")) {
    errno = EIO;
    return -1;
  }
  return real<int(int, const char*, int, const char*, int)>("linkat")(from_folder, from, to_folder,
                                                                      to, flags);
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  if (fault_is("renameat")) {
    errno = EIO;
    return -1;
  }
  return real<int(int, const char*, int, const char*)>("renameat")(from_folder, from, to_folder,
                                                                   to);
}

int rename(const char* from, const char* to) {
  if (fault_is("renameat")) {
    errno = EIO;
    return -1;
  }
  return real<int(const char*, const char*)>("rename")(from, to);
}

int openat(int folder, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  if ((flags & O_TMPFILE) == O_TMPFILE && (fault_is("tmpfile"))) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return real<int(int, const char*, int, ...)>("openat")(folder, path, flags, mode);
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
  if (fault_is("short-write") && count > 1) {
    count /= 2;
  }
  return real<ssize_t(int, const void*, size_t, off_t)>("pwrite")(fd, bytes, count, offset);
}

int fseek(FILE* stream, long offset, int whence) {
  const char* path = std::getenv("VEXLORN_FAULT_PATH");
  if (fault_is("rewind-truncates") && path != nullptr && offset == 0 && whence == SEEK_SET &&
      std::ftell(stream) > 0) {
    truncate(path,
             static_cast<off_t>(std::strtoll(std::getenv("VEXLORN_FAULT_SIZE"), nullptr, 10)));
  }
  return real<int(FILE*, long, int)>("fseek")(stream, offset, whence);
}

}  // extern "C"

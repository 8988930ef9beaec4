// SPDX-License-Identifier: MIT
// What --patch does alike on every platform: the fragment's bytes gathered into runs, FILE's
// size looked at around the writes, and the fragment kept in a private temporary file.
#include "patched_file.h"

#include <cerrno>
#include <cstring>

bool size_unchanged(patch_writer& w) {
  if (!known_size(w.descriptor, w.size_found)) {
    w.error = errno;
    return false;
  }
  w.size_changed = w.size_found != w.size;
  return !w.size_changed;
}

bool read_held_bytes(void* context, std::uint64_t offset, unsigned char* bytes, std::size_t count) {
  auto& w = *static_cast<patch_writer*>(context);
  if (!read_patched_bytes(w.descriptor, offset, bytes, count)) {
    w.error = errno;
    return false;
  }
  return true;
}

bool write_patch_run(patch_writer& w) {
  if (w.used == 0) {
    return true;
  }
  // The fragment was checked against FILE as it was opened: a file that another program
  // cut or grew since gets nothing, rather than bytes past its end.
  if (!w.wrote_any && !size_unchanged(w)) {
    return false;
  }
  w.wrote_any = true;
  if (!write_patch_bytes(w.descriptor, w.run_start, w.bytes, w.used)) {
    w.error = errno;
    return false;
  }
  w.used = 0;
  return true;
}

bool gather_patch_bytes(void* context, std::uint64_t offset, const unsigned char* bytes,
                        std::size_t count) {
  auto& w = *static_cast<patch_writer*>(context);
  const bool continues = offset == w.run_start + w.used && w.used + count <= sizeof w.bytes;
  if (w.used != 0 && !continues && !write_patch_run(w)) {
    return false;
  }
  if (w.used == 0) {
    w.run_start = offset;
  }
  std::memcpy(w.bytes + w.used, bytes, count);
  w.used += count;
  return true;
}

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

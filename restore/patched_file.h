// SPDX-License-Identifier: MIT
// The file that --patch changes in place: opened for writing without being created or
// truncated, written at offsets in runs, synced; and the fragment, read once into a private
// copy, which the check and the writes both read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform_stdio.h"

// Opens name to write bytes into it in place: a file or a block device, whose size it
// gives. -1 when it cannot be opened so, with why it cannot in `why`.
int open_patched_file(const path_char* name, std::uint64_t& size, char* why, std::size_t why_size);

// Why a name that is no file or block device cannot be patched.
extern const char* const not_patchable_reason;

// Writes all count bytes at offset. False, with errno set, when a write failed.
bool write_patch_bytes(int descriptor, std::uint64_t offset, const unsigned char* bytes,
                       std::size_t count);

// Reads all count bytes at offset. False, with errno set, when a read failed or the file
// ended first.
bool read_patched_bytes(int descriptor, std::uint64_t offset, unsigned char* bytes,
                        std::size_t count);

// Puts what was written on the disk, and closes the file. False when either step failed.
bool sync_and_close(int descriptor);

// Whether the stream and the descriptor are the same file.
bool is_same_file(std::FILE* stream, int descriptor);

// An anonymous file in the user's temporary folder, removed when it is closed; nullptr
// when it cannot be made, errno says why.
std::FILE* open_temporary();

// A temporary file that holds the rest of source, read from its start; it goes when it is
// closed, and no other program has it open, so that what is read from it twice is the same
// text. nullptr when it cannot be made or written, or source fails a read; errno says why.
std::FILE* copy_to_temporary(std::FILE* source);

// A patch's bytes, gathered while its lines follow each other and written where a gap or
// a full buffer ends a run: a fragment of many lines takes few writes. FILE's size is
// looked at again before the first write and after the last: another program that changed
// it meanwhile is caught, and nothing is written into a file that has changed.
struct patch_writer {
  int descriptor;
  std::uint64_t size;  // FILE's size when it was opened, which the fragment was checked against
  std::uint64_t run_start;
  std::size_t used;
  bool wrote_any;
  int error;                 // the errno of a failed write
  bool size_changed;         // FILE's size was found other than `size`
  std::uint64_t size_found;  // what it was found to be
  unsigned char bytes[std::size_t{1} << 16];
};

// Flushes the run gathered so far; false after a failed write, whose errno is kept, or where
// FILE's size changed before its first write.
bool write_patch_run(patch_writer& w);

// A patch_file's write_at: gathers the bytes of lines that follow each other, and writes
// the run where a gap or a full buffer ends it. The context is a patch_writer.
bool gather_patch_bytes(void* context, std::uint64_t offset, const unsigned char* bytes,
                        std::size_t count);

// Whether FILE still has the size it was opened with; sets size_changed where not.
bool size_unchanged(patch_writer& w);

// A patch_file's read_at, for a diff's "-" lines: FILE's bytes, as they are on the disk.
// The context is a patch_writer.
bool read_held_bytes(void* context, std::uint64_t offset, unsigned char* bytes, std::size_t count);
